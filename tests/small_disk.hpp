// A small file system that fills up: a tmpfs of a few pages mounted over a
// scratch directory, in a mount namespace of the test process alone (the
// programs it starts see it; the machine does not). Needs root; where the
// test cannot mount one, why() says so and the test skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace fe::testing {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, std::size_t bytes) : dir_(dir) {
    static bool own_namespace = false;
    if (!own_namespace) {
      if (::unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("cannot make a mount namespace (unshare): ") + std::strerror(errno);
        return;
      }
      // Mounts made here must not reach the rest of the machine.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return;
      }
      own_namespace = true;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("fecascade-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace fe::testing
