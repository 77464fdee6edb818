// Line buffers for the encoders: taken from a pool and returned after the
// write, so that logging does not allocate per line once warm.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx::pesk {

class BufferPool {
 public:
  static BufferPool& Default() {
    static BufferPool* pool = new BufferPool();  // lives for the whole process
    return *pool;
  }

  std::unique_ptr<std::string> Get() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        b->clear();
        return b;
      }
    }
    auto b = std::make_unique<std::string>();
    b->reserve(1024);
    return b;
  }

  void Put(std::unique_ptr<std::string> b) {
    if (b->capacity() > 64 * 1024) return;  // let unusually large lines go
    std::lock_guard lk(mu_);
    if (free_.size() < 64) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<std::string>> free_;
};

// Returns the buffer to the pool at scope exit.
class PooledBuffer {
 public:
  PooledBuffer() : b_(BufferPool::Default().Get()) {}
  ~PooledBuffer() { BufferPool::Default().Put(std::move(b_)); }
  std::string& operator*() { return *b_; }
  std::string* operator->() { return b_.get(); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;

 private:
  std::unique_ptr<std::string> b_;
};

}  // namespace vx::pesk
