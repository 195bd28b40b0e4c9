/*
 * Opens a media file with OpenInput and reads every packet without decoding, counting the packets
 * per stream index; the duration comes from the container's header.
 */
#include "media/media_count.h"

#include "media/av_handles.h"

namespace liverec {

bool CountMedia(const std::string& path, const AVIOInterruptCB& interrupt, MediaCount* count, std::string* error) {
  const InputContext input = OpenInput(path, interrupt, error);
  if (!input) return false;
  count->packets.assign(input->nb_streams, 0);
  // A missing duration (AV_NOPTS_VALUE is negative) gives 0; 90000000 in AV_TIME_BASE units gives
  // 90.0 s.
  count->duration_seconds = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0.0;
  const AvLibrary& av = AvLibrary::Instance();
  const Packet packet(av.av_packet_alloc());
  if (!packet) {
    *error = "out of memory";
    return false;
  }
  for (;;) {
    const int status = av.av_read_frame(input.get(), packet.get());
    if (status == AVERROR_EOF) return true;
    if (status < 0) {
      *error = AvErrorText(status);
      return false;
    }
    // A packet whose stream index is out of range is read but not counted.
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < input->nb_streams) {
      ++count->packets[static_cast<std::size_t>(packet->stream_index)];
    }
    av.av_packet_unref(packet.get());
  }
}

}  // namespace liverec
