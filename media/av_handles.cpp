/*
 * Turns libav error codes into text and opens a demuxer owned by an InputContext, reporting each
 * failure through the caller's error string.
 */
#include "media/av_handles.h"

namespace liverec {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  AvLibrary::Instance().av_strerror(code, text, sizeof text);
  return text;
}

InputContext OpenInput(const std::string& path, const AVIOInterruptCB& interrupt, std::string* error) {
  const AvLibrary& av = AvLibrary::Instance();
  if (!av.Loaded()) {
    *error = av.Problem();
    return nullptr;
  }
  AVFormatContext* context = av.avformat_alloc_context();
  if (context == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  // Set before opening so the caller's interrupt check already applies to the blocking reads
  // avformat_open_input makes.
  context->interrupt_callback = interrupt;
  // On failure avformat_open_input frees the context itself.
  if (const int status = av.avformat_open_input(&context, path.c_str(), nullptr, nullptr); status < 0) {
    *error = AvErrorText(status);
    return nullptr;
  }
  return InputContext(context);
}

}  // namespace liverec
