/*
 * Takes segment writing and catalogue commits off the receive loop. The loop thread swaps each
 * finished segment's sample buffer into a Work item and queues it. One writer thread (Run) takes
 * the work in queue order and applies it to its own stream table, written_: segments go to
 * FlushSegment, commit requests to CommitRegistrations and the finish request to FlushAllSegments.
 * The queue, its byte count and the spare buffers are shared under mutex_. Finish joins the
 * thread, so it must come after the last hand-over.
 */
#include "archive/segment_writer.h"

#include <utility>

#include "archive/flush.h"
#include "archive/registration_queue.h"

SegmentWriter::SegmentWriter(const StreamTable& table, CatalogueDb& catalogue, size_t max_queued_bytes)
    : catalogue_(catalogue), written_(table.settings()), max_queued_bytes_(max_queued_bytes) {
  // The same streams in the same places: work names them by index.
  written_.channels.clear();
  for (const ChannelStreams& channel : table.channels) {
    std::vector<std::string> locations;
    for (const StreamBuffer& stream : channel.streams) locations.push_back(stream.location);
    written_.AddChannel(channel.code, locations);
    // Each stream starts with an empty name, so the first segment's file name counts as new in
    // Write.
    named_.emplace_back(locations.size());
  }
  written_.flush_state.file_system = table.flush_state.file_system;
  written_.flush_state.max_pending = table.flush_state.max_pending;
  written_.flush_state.group_commit = true;
  // Started last: Run works on written_ and named_, which must be complete by then.
  thread_ = std::thread(&SegmentWriter::Run, this);
}

SegmentWriter::~SegmentWriter() {
  // Without this, a still-joinable std::thread would call std::terminate when destroyed.
  if (!finished_) {
    Queue(Request(Work::Kind::kFinish));
    thread_.join();
  }
}

void SegmentWriter::Queue(Work work) {
  // A commit request counts 64 bytes; a segment with a 4900-float buffer counts 64 + 19600 =
  // 19664, whatever its count.
  const size_t bytes = kQueuedWorkBytes + work.samples.size() * sizeof(float);
  std::unique_lock lock(mutex_);
  // A queue holding nothing takes any work, however large.
  room_made_.wait(lock, [&] { return queue_.empty() || queued_bytes_ + bytes <= max_queued_bytes_; });
  queued_bytes_ += bytes;
  queue_.push_back(std::move(work));
  lock.unlock();
  work_queued_.notify_one();
}

std::vector<float> SegmentWriter::SpareBuffer() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::vector<float> buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
  }
  // The same size a StreamBuffer starts with, so a swapped-in buffer has full room.
  return std::vector<float>(kSegmentCapacity);
}

void SegmentWriter::HandOver(StreamTable& table) {
  table.TakeFinishedSegments([&](size_t c, size_t s) {
    StreamBuffer& stream = table.channels[c].streams[s];
    Work work;
    work.channel_index = c;
    work.stream_index = s;
    work.file_name = stream.file_name;
    work.start = stream.segment_start;
    work.sample_rate = stream.sample_rate;
    work.calib = stream.calib;
    work.calper = stream.calper;
    work.count = stream.segment_count;
    // The segment's buffer goes as it is; the stream goes on in a spare.
    work.samples = SpareBuffer();
    // The work carries the whole buffer, of which only the first count samples belong to the
    // segment.
    work.samples.swap(stream.samples);
    Queue(std::move(work));
    handed_since_commit_ = true;
  });
}

void SegmentWriter::Commit() {
  handed_since_commit_ = false;
  schedule_.waiting = false;
  Queue(Request(Work::Kind::kCommit));
}

void SegmentWriter::HandOverEverySegment(StreamTable& table) {
  table.FinishEverySegment();
  HandOver(table);
  // Run only after the hand-over, so the emptied segments start where the handed ones ended.
  table.EmptyWrittenSegments();
}

void SegmentWriter::FlushHeld(StreamTable& table) {
  HandOverEverySegment(table);
  if (HasCommitWork()) Commit();
}

void SegmentWriter::Finish(StreamTable& table) {
  if (finished_) return;
  HandOverEverySegment(table);
  Queue(Request(Work::Kind::kFinish));
  thread_.join();
  finished_ = true;
  handed_since_commit_ = false;
  // Rows are planned on the writer's table, so their counts are read back only once its thread has
  // ended.
  for (size_t c = 0; c < table.channels.size(); ++c) {
    for (size_t s = 0; s < table.channels[c].streams.size(); ++s)
      table.channels[c].streams[s].rows_started = written_.channels[c].streams[s].rows_started;
  }
}

void SegmentWriter::Run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    work_queued_.wait(lock, [&] { return !queue_.empty(); });
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    switch (work.kind) {
      case Work::Kind::kSegment:
        Write(work);
        break;
      case Work::Kind::kCommit:
        CommitRegistrations(catalogue_, written_);
        break;
      case Work::Kind::kFinish:
        FlushAllSegments(catalogue_, written_);
        break;
    }
    // Read by RegistrationsWaiting from any thread; it is refreshed after every piece of work.
    waiting_.store(written_.flush_state.pending.size(), std::memory_order_relaxed);

    // The room is made once the work is done, so the bound holds what is
    // still to be written, the work in hand included.
    lock.lock();
    // Repeats Queue's sum exactly. Write takes the work as const, so samples.size() has not
    // changed since then.
    queued_bytes_ -= kQueuedWorkBytes + work.samples.size() * sizeof(float);
    // Requests carry no buffer, so only segment buffers join the spares.
    if (!work.samples.empty()) spare_.push_back(std::move(work.samples));
    lock.unlock();
    room_made_.notify_one();
    if (work.kind == Work::Kind::kFinish) return;
  }
}

void SegmentWriter::Write(const Work& work) {
  StreamBuffer& stream = written_.channels[work.channel_index].streams[work.stream_index];
  std::string& named = named_[work.channel_index][work.stream_index];
  if (work.file_name != named) {
    named = work.file_name;
    stream.file_name = work.file_name;
    stream.has_row = false;
  }
  const int32_t count = work.count;
  stream.segment_start = work.start;
  stream.segment_count = count;
  stream.sample_rate = work.sample_rate;
  // Recomputed from the count, e.g. 1000 samples at 100 Hz give 10 s.
  stream.segment_duration = StretchSeconds(count, work.sample_rate);
  stream.calib = work.calib;
  stream.calper = work.calper;
  // Written from the work itself: the table's sample buffers stay unused.
  FlushSegment(catalogue_, written_, work.channel_index, work.stream_index, work.samples.data());
  // Nothing of it is left for the end of the run to write again.
  stream.segment_count = 0;
  stream.segment_duration = 0.0;
}
