#include "streams/stream_table.h"

#include <utility>

namespace tarvel {
namespace {

// Ids are unique in the process, not only in one table: what is remembered of a stream
// (standard output's read-back of a spliced file's last byte) may outlive its table.
std::uint64_t g_next_stream_id = 1;

}  // namespace

OwnedDescriptor StreamTable::adopt(int number) {
  const Descriptor descriptor{number};
  if (!is_adopted(descriptor)) adopted_.push_back(descriptor);
  return OwnedDescriptor(number, this);
}

bool StreamTable::is_adopted(Descriptor descriptor) const noexcept {
  for (const Descriptor& adopted : adopted_) {
    if (adopted == descriptor) return true;
  }
  return false;
}

void StreamTable::end(Descriptor descriptor) noexcept {
  std::erase_if(streams_, [descriptor](const std::unique_ptr<DescriptorStream>& stream) {
    return stream->descriptor() == descriptor;
  });
  std::erase(adopted_, descriptor);
}

bool StreamTable::holds(std::uint64_t id) const noexcept {
  for (const auto& stream : streams_) {
    if (stream->id() == id) return true;
  }
  return false;
}

Result<DescriptorStream*, IoError> StreamTable::get(Context& cx, Descriptor descriptor,
                                                    Direction direction) {
  // A stream of the other direction serves this one too when its way of calling holds for
  // both (descriptor_stream.h) and the descriptor was opened for this one, which that stream
  // learnt when it opened: a command that reads and writes one socket asks nothing per call.
  DescriptorStream* other = nullptr;
  for (const auto& stream : streams_) {
    if (stream->descriptor() != descriptor) continue;
    if (stream->direction() == direction) return stream.get();
    if (other == nullptr && stream->serves_both_directions() && stream->opened_for(direction)) {
      other = stream.get();
    }
  }
  if (other != nullptr) return other;
  Result<DescriptorStream, IoError> opened =
      DescriptorStream::open(cx, descriptor, direction, is_adopted(descriptor));
  if (!opened.ok()) return Err{opened.error()};
  streams_.push_back(std::make_unique<DescriptorStream>(std::move(opened).value()));
  streams_.back()->id_ = g_next_stream_id++;
  return streams_.back().get();
}

}  // namespace tarvel
