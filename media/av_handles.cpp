#include "media/av_handles.h"

namespace liverec {

InputContext OpenInput(const std::string& path, const AVIOInterruptCB& interrupt, std::string* error) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  context->interrupt_callback = interrupt;
  // On failure avformat_open_input frees the context itself.
  if (const int status = avformat_open_input(&context, path.c_str(), nullptr, nullptr); status < 0) {
    *error = AvErrorText(status);
    return nullptr;
  }
  return InputContext(context);
}

}  // namespace liverec
