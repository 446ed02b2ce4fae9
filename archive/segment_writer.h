// The writer beside the receive loop: appending a finished segment to its
// waveform file, making the files durable and committing the catalogue
// rows run on a thread of their own, so that the loop only decodes and
// buffers and never waits for the disk or the catalogue while the queue
// between them has room.
//
// The writer runs the flush (archive/flush.h) and the registration queue
// (archive/registration_queue.h) as a run without it does, in the order
// the loop handed the work over: every segment, and every commit request
// at the place the loop made it. So the order guarantees are theirs: a
// file's bytes are durable before a row points at them, rows are committed
// in order, registrations wait in order while the catalogue is away.
//
// Who owns what:
// - The loop thread owns the StreamTable it buffers into (samples,
//   segments, file names, received ends) and this object's loop side:
//   HandOver, HasCommitWork, Commit, CommitDue, Finish.
// - The writer thread owns, from the constructor to Finish, the catalogue
//   connection and its own stream table: the open files, the waiting
//   registrations and each stream's row bookkeeping.
// - They share only the queue (under its mutex) and the count of waiting
//   registrations (atomic).
// After Finish everything is the caller's again.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/group_commit.h"
#include "archive/stream_table.h"

class CatalogueDb;

// How many sample bytes may wait for the writer: some two dozen full
// segments, enough to ride out a data sync and a commit while a backfill
// keeps coming, and little beside the run's other memory. A loop that
// finds the queue full waits for room: nothing is dropped, and the server
// is slowed down by the link instead.
constexpr size_t kMaxQueuedSampleBytes = 512u << 10;
// What each piece of work counts against that bound besides its samples,
// so that a loop asking for commits alone is held back as well.
constexpr size_t kQueuedWorkBytes = 64;

class SegmentWriter : public GroupCommits {
 public:
  // Starts the writer for the streams of `table` (the same settings, its
  // flush settings: file system and registration bound). `catalogue`
  // belongs to the writer until Finish.
  SegmentWriter(const StreamTable& table, CatalogueDb& catalogue, size_t max_queued_bytes = kMaxQueuedSampleBytes);
  // Finishes first when Finish was not called (what was handed over is
  // written and committed).
  ~SegmentWriter() override;
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Loop side. Takes the segment of every stream of `table` marked
  // flush_pending (and clears the mark); the stream buffers may be refilled
  // at once. Waits while the queue is full.
  void HandOver(StreamTable& table);
  // Hands over what every stream of `table` holds, however short, and asks
  // for the commit: the bound on how long a received sample waits in
  // memory. A stretch that goes on lengthens the row it began (the rows are
  // planned as for segments that fill), so this adds commits, not rows.
  void FlushHeld(StreamTable& table);
  // Whether segments were handed over since the last commit request.
  bool HasCommitWork() override { return handed_since_commit_; }
  // Asks for the commit of everything handed over so far.
  void Commit() override;
  // Whether the waiting group is due (archive/group_commit.h).
  bool CommitDue(double now) { return ::CommitDue(schedule_, handed_since_commit_, now); }
  // The end of the run: hands over every segment of `table` that holds
  // samples, has everything written and committed and the files closed,
  // and waits for that. The table is left with empty segments where its
  // data ended, as FlushAllSegments leaves it, and each stream with the
  // count of rows the writer started for it.
  void Finish(StreamTable& table);

  // Registrations that waited for the catalogue after the writer's last
  // step (for the status line); any thread.
  size_t RegistrationsWaiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  struct Work {
    enum class Kind { kSegment, kCommit, kFinish };
    Kind kind = Kind::kSegment;
    size_t channel_index = 0;
    size_t stream_index = 0;
    std::string file_name;
    double start = 0.0;
    double sample_rate = 0.0;
    double calib = 0.0;
    double calper = 0.0;
    // A stream buffer's samples; the first `count` are the segment's.
    std::vector<float> samples;
    int32_t count = 0;
  };

  // Hands over what every stream holds and leaves each an empty segment
  // where its data ended, so that what follows continues it.
  void HandOverEverySegment(StreamTable& table);
  // Work without a segment.
  static Work Request(Work::Kind kind) {
    Work work;
    work.kind = kind;
    return work;
  }
  void Queue(Work work);
  // A sample buffer for a stream whose segment was handed over: one the
  // writer is done with, or a new one.
  std::vector<float> SpareBuffer();
  void Run();
  void Write(const Work& work);

  CatalogueDb& catalogue_;
  StreamTable written_;
  // Per stream, the file name the loop gave it last: a new one starts a
  // new file and row, while the writer's own move to a new file (one full
  // for the catalogue) stays.
  std::vector<std::vector<std::string>> named_;
  const size_t max_queued_bytes_;

  // Loop side only.
  bool handed_since_commit_ = false;
  CommitSchedule schedule_;
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable work_queued_;
  std::condition_variable room_made_;
  std::deque<Work> queue_;
  size_t queued_bytes_ = 0;
  // Sample buffers written out, for the loop to take again: no allocation
  // per segment, and no more buffers than the queue has ever held.
  std::vector<std::vector<float>> spare_;

  std::atomic<size_t> waiting_{0};
  std::thread thread_;
};
