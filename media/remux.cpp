#include "media/remux.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/av_handles.h"
#include "media/av_log.h"
#include "media/media_count.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace liverec {
namespace {

constexpr std::string_view kFlvExtension = ".flv";
constexpr std::string_view kPartSuffix = ".part";

// What was written to one output stream, in its time base.
struct StreamTally {
  std::int64_t packets = 0;
  std::int64_t last_dts = AV_NOPTS_VALUE;
  std::int64_t first_time = AV_NOPTS_VALUE;  // earliest presentation time
  std::int64_t end_time = AV_NOPTS_VALUE;    // latest presentation time plus duration
  std::int64_t longest_frame = 0;            // largest step between decoding times
};

int Interrupted(void* cancel) {
  return cancel != nullptr && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

RemuxOutcome Failure(RemuxError error, std::string detail) {
  RemuxOutcome outcome;
  outcome.error = error;
  outcome.detail = std::move(detail);
  return outcome;
}

// Makes the packet's times fit the output: decoding times that grow strictly
// within the stream, presentation never before decoding.
void MendTimes(AVPacket* packet, StreamTally& tally) {
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = tally.last_dts == AV_NOPTS_VALUE ? 0 : tally.last_dts + 1;
  if (tally.last_dts != AV_NOPTS_VALUE && packet->dts <= tally.last_dts) packet->dts = tally.last_dts + 1;
  if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
  if (tally.last_dts != AV_NOPTS_VALUE) tally.longest_frame = std::max(tally.longest_frame, packet->dts - tally.last_dts);
  tally.last_dts = packet->dts;
  const std::int64_t end = packet->pts + std::max<std::int64_t>(packet->duration, 0);
  tally.first_time = tally.first_time == AV_NOPTS_VALUE ? packet->pts : std::min(tally.first_time, packet->pts);
  tally.end_time = tally.end_time == AV_NOPTS_VALUE ? end : std::max(tally.end_time, end);
  ++tally.packets;
}

// Seconds from the earliest presentation to the latest end among the packets
// written, and the longest frame (at least a millisecond).
struct WrittenTimes {
  double duration = 0;
  double longest_frame = 0.001;
};

WrittenTimes TimesWritten(const AVFormatContext& output, const std::vector<StreamTally>& tallies) {
  WrittenTimes times;
  double first = INFINITY, end = -INFINITY;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    if (tallies[i].packets == 0) continue;
    const double base = av_q2d(output.streams[i]->time_base);
    first = std::min(first, static_cast<double>(tallies[i].first_time) * base);
    end = std::max(end, static_cast<double>(tallies[i].end_time) * base);
    times.longest_frame = std::max(times.longest_frame, static_cast<double>(tallies[i].longest_frame) * base);
  }
  if (end > first) times.duration = end - first;
  return times;
}

// The MP4 read back holds what was written: as many packets per stream, and the
// same duration within the longest frame.
RemuxError CheckWritten(const std::string& path, const AVFormatContext& output, const std::vector<StreamTally>& tallies,
                        const AVIOInterruptCB& interrupt, std::string* detail) {
  MediaCount count;
  if (!CountMedia(path, interrupt, &count, detail)) return RemuxError::kCheckFailed;
  if (count.packets.size() != tallies.size()) {
    *detail = std::to_string(count.packets.size()) + " streams read back, " + std::to_string(tallies.size()) +
              " written";
    return RemuxError::kCheckFailed;
  }
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    if (count.packets[i] != tallies[i].packets) {
      *detail = "stream " + std::to_string(i) + ": " + std::to_string(count.packets[i]) + " packets read back, " +
                std::to_string(tallies[i].packets) + " written";
      return RemuxError::kCheckFailed;
    }
  }
  const WrittenTimes written = TimesWritten(output, tallies);
  if (std::fabs(count.duration_seconds - written.duration) > written.longest_frame) {
    *detail = "duration read back " + std::to_string(count.duration_seconds) + " s, written " +
              std::to_string(written.duration) + " s";
    return RemuxError::kCheckFailed;
  }
  return RemuxError::kOk;
}

// Writes the file's data and its name to the disk, so that deleting the FLV
// afterwards cannot leave neither behind after a crash. Only done before such a
// deletion: with the FLV kept a crash loses nothing, and waiting for the disk
// would only slow the remux.
void SyncToDisk(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    ::fsync(file);
    ::close(file);
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

// The remux proper, into `part_path`; the caller renames or removes that file.
RemuxOutcome Remux(const std::string& flv_path, const std::string& part_path, SourceAfterRemux after,
                   const std::atomic<bool>* cancel) {
  const AvLibrary& av = AvLibrary::Instance();
  const AVIOInterruptCB interrupt{&Interrupted, const_cast<std::atomic<bool>*>(cancel)};
  std::string error;
  const InputContext input = OpenInput(flv_path, interrupt, &error);
  if (!input) return Failure(RemuxError::kOpenInput, error);
  if (const int status = av.avformat_find_stream_info(input.get(), nullptr); status < 0) {
    // A recording that ended before its first tag of media has nothing to probe.
    return Failure(status == AVERROR_EOF ? RemuxError::kNoMedia : RemuxError::kOpenInput, AvErrorText(status));
  }

  AVFormatContext* made = nullptr;
  if (const int status = av.avformat_alloc_output_context2(&made, nullptr, "mp4", part_path.c_str()); status < 0) {
    return Failure(RemuxError::kCreateOutput, AvErrorText(status));
  }
  const OutputContext output(made);
  output->interrupt_callback = interrupt;
  std::vector<int> output_index(input->nb_streams, -1);
  std::vector<StreamTally> tallies;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* codec = input->streams[i]->codecpar;
    const bool media = codec->codec_type == AVMEDIA_TYPE_AUDIO || codec->codec_type == AVMEDIA_TYPE_VIDEO;
    if (!media || av.avformat_query_codec(output->oformat, codec->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      Log(LogLevel::kInfo, "media", flv_path + ": stream " + std::to_string(i) + " (" +
                                        av.avcodec_get_name(codec->codec_id) + ") is left out of the MP4");
      continue;
    }
    AVStream* stream = av.avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr || av.avcodec_parameters_copy(stream->codecpar, codec) < 0) {
      return Failure(RemuxError::kCreateOutput, "out of memory");
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[i]->time_base;
    output_index[i] = static_cast<int>(tallies.size());
    tallies.emplace_back();
  }
  if (tallies.empty()) return Failure(RemuxError::kNoMedia, "");

  if (const int status = av.avio_open2(&output->pb, part_path.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr);
      status < 0) {
    return Failure(RemuxError::kCreateOutput, part_path + ": " + AvErrorText(status));
  }
  // Times are moved so that the earliest picture or sound is shown at 0 (a live
  // recording starts at any time). Decoding times of pictures shown later than
  // decoded may then lie before 0: the mp4 muxer keeps them and says so in the
  // track's edit list, which shifting to the first decoding time instead would
  // turn into a gap at the start. Once the packets are written the muxer moves
  // the index to the front.
  const std::int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
  output->avoid_negative_ts = AVFMT_AVOID_NEG_TS_AUTO;
  // The header is written with the first packet, so that a recording without any
  // (its stream ended after the codec configuration) is told apart from a failure.
  bool header_written = false;
  const auto write_header = [&av, &output]() {
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "movflags", "+faststart", 0);
    const int status = av.avformat_write_header(output.get(), &options);
    av.av_dict_free(&options);
    return status;
  };

  const Packet packet(av.av_packet_alloc());
  if (!packet) return Failure(RemuxError::kWriteFailed, "out of memory");
  std::int64_t truncated = 0;
  for (;;) {
    if (Cancelled(cancel)) return Failure(RemuxError::kCancelled, "");
    const int status = av.av_read_frame(input.get(), packet.get());
    if (status == AVERROR_EOF) break;
    if (status < 0) {
      // A recording that ended inside a tag ends the file with a short read.
      if (av.avio_feof(input->pb)) break;
      return Failure(RemuxError::kReadFailed, AvErrorText(status));
    }
    const int index = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < output_index.size()
                          ? output_index[static_cast<std::size_t>(packet->stream_index)]
                          : -1;
    // The last tag of a cut connection is short: only whole packets are copied.
    if (index < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      if (index >= 0) ++truncated;
      av.av_packet_unref(packet.get());
      continue;
    }
    const AVRational output_base = output->streams[index]->time_base;
    av.av_packet_rescale_ts(packet.get(), input->streams[packet->stream_index]->time_base, output_base);
    const std::int64_t shift = av.av_rescale_q(start, AV_TIME_BASE_Q, output_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    packet->stream_index = index;
    packet->pos = -1;
    MendTimes(packet.get(), tallies[static_cast<std::size_t>(index)]);
    if (!header_written) {
      if (const int header = write_header(); header < 0) return Failure(RemuxError::kWriteFailed, AvErrorText(header));
      header_written = true;
    }
    if (const int written = av.av_interleaved_write_frame(output.get(), packet.get()); written < 0) {
      return Failure(RemuxError::kWriteFailed, AvErrorText(written));
    }
  }
  if (truncated > 0) Log(LogLevel::kInfo, "media", flv_path + ": a packet cut short at the end is left out");
  if (!header_written) return Failure(RemuxError::kNoMedia, "");
  if (const int status = av.av_write_trailer(output.get()); status < 0) {
    return Failure(RemuxError::kWriteFailed, AvErrorText(status));
  }
  if (const int status = av.avio_closep(&output->pb); status < 0) {
    return Failure(RemuxError::kWriteFailed, AvErrorText(status));
  }

  RemuxOutcome outcome;
  for (const StreamTally& tally : tallies) outcome.packets += tally.packets;
  outcome.duration_seconds = TimesWritten(*output, tallies).duration;
  if (after == SourceAfterRemux::kDeleteWhenChecked) {
    outcome.error = CheckWritten(part_path, *output, tallies, interrupt, &outcome.detail);
  }
  return outcome;
}

}  // namespace

std::string Mp4PathFor(const std::string& flv_path) {
  std::string stem = flv_path;
  if (stem.ends_with(kFlvExtension)) stem.resize(stem.size() - kFlvExtension.size());
  return stem + ".mp4";
}

RemuxOutcome RemuxToMp4(const std::string& flv_path, SourceAfterRemux after, const std::atomic<bool>* cancel) {
  // FFmpeg's libraries are loaded at the first remux; without them no remux can
  // be done, and recording goes on regardless.
  const AvLibrary& av = AvLibrary::Instance();
  if (av.Loaded()) RouteLibavLog();
  const std::string mp4_path = Mp4PathFor(flv_path);
  const std::string part_path = mp4_path + std::string(kPartSuffix);
  RemuxOutcome outcome;
  if (!av.Loaded()) {
    outcome = Failure(RemuxError::kNoLibrary, av.Problem());
  } else if (FileExists(mp4_path)) {
    outcome = Failure(RemuxError::kOutputExists, mp4_path);
  } else {
    outcome = Remux(flv_path, part_path, after, cancel);
    // A cancelled remux fails wherever libav noticed it.
    if (outcome.error != RemuxError::kOk && Cancelled(cancel)) outcome = Failure(RemuxError::kCancelled, "");
    const bool deleting = after == SourceAfterRemux::kDeleteWhenChecked;
    if (outcome.error == RemuxError::kOk) {
      if (deleting) SyncToDisk(part_path);
      // Never over a file that appeared meanwhile.
      if (::renameat2(AT_FDCWD, part_path.c_str(), AT_FDCWD, mp4_path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        outcome = Failure(error == EEXIST ? RemuxError::kOutputExists : RemuxError::kCreateOutput,
                          mp4_path + ": " + std::strerror(error));
      } else {
        if (deleting) SyncToDisk(mp4_path);
        outcome.mp4_path = mp4_path;
      }
    }
    if (outcome.error != RemuxError::kOk) DeleteFile(part_path);
  }

  if (outcome.error != RemuxError::kOk) {
    Log(LogLevel::kWarning, "media",
        "remuxing " + flv_path + " failed: " + std::string(RemuxErrorText(outcome.error)) +
            (outcome.detail.empty() ? "" : " (" + outcome.detail + ")") + "; the FLV is kept");
    return outcome;
  }
  if (after == SourceAfterRemux::kDeleteWhenChecked) {
    outcome.source_deleted = DeleteFile(flv_path);
    if (!outcome.source_deleted) Log(LogLevel::kWarning, "media", "the checked FLV " + flv_path + " stays: it cannot be deleted");
  }
  Log(LogLevel::kInfo, "media",
      "remuxed " + flv_path + " to " + mp4_path + ": " + std::to_string(outcome.packets) + " packets, " +
          std::to_string(outcome.duration_seconds) + " s" + (outcome.source_deleted ? ", FLV deleted" : ""));
  return outcome;
}

}  // namespace liverec
