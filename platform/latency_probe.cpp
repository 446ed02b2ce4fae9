#include "platform/latency_probe.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

constexpr const char* kLogVariable = "SELVADUR_LATENCY_LOG";
// How many marks are kept, for runs longer than a station-day.
constexpr const char* kMarksVariable = "SELVADUR_LATENCY_MARKS";
// Bytes of a tag kept: a SeedLink packet's header.
constexpr size_t kTagBytes = 8;
// A station-day of three channels has some 70,000 units.
constexpr size_t kMostMarks = 1 << 18;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

struct Mark {
  char tag[kTagBytes];
  int64_t nanoseconds;
};

// Allocated once, before the first mark, so that marking itself only
// stores; written out when the program ends.
class Marks {
 public:
  Marks() {
    const char* path = std::getenv(kLogVariable);
    if (path == nullptr || *path == '\0') return;
    path_ = path;
    const char* most = std::getenv(kMarksVariable);
    if (most != nullptr && std::atoll(most) > 0) most_ = static_cast<size_t>(std::atoll(most));
    // Pages are touched only as marks fill them.
    marks_ = std::make_unique_for_overwrite<Mark[]>(most_);
  }
  ~Marks() {
    if (!marks_) return;
    std::FILE* file = std::fopen(path_, "w");
    if (file == nullptr) return;
    for (size_t i = 0; i < count_; ++i) {
      std::fprintf(file, "%.*s %lld\n", static_cast<int>(kTagBytes), marks_[i].tag,
                   static_cast<long long>(marks_[i].nanoseconds));
    }
    std::fclose(file);
  }
  Marks(const Marks&) = delete;
  Marks& operator=(const Marks&) = delete;

  void Add(const char* tag, size_t length) {
    if (!marks_ || count_ == most_) return;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    Mark& mark = marks_[count_++];
    mark.nanoseconds = static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
    std::memset(mark.tag, ' ', kTagBytes);
    std::memcpy(mark.tag, tag, std::min(length, kTagBytes));
  }

 private:
  const char* path_ = nullptr;
  std::unique_ptr<Mark[]> marks_;
  size_t count_ = 0;
  size_t most_ = kMostMarks;
};

}  // namespace

void MarkUnitBuffered(const char* tag, size_t length) {
  static Marks marks;
  marks.Add(tag, length);
}

}  // namespace platform
