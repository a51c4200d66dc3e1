/*
 * Fills a buffer from getrandom, looping because one call can be interrupted by a signal or return
 * fewer bytes than were asked for.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace korvane {

void RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise("Can not get random bytes: %s", {std::strerror(errno)});
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace korvane
