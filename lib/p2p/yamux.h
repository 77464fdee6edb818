// The yamux stream multiplexer ("/yamux/1.0.0") over a secured connection.
//
// One reader coroutine decodes frames and fills stream buffers; writes of
// all streams go through one queue, flushed by whichever writer finds it
// idle. Each stream's receive buffer is bounded by the window it granted
// (256 KiB, grown up to max_window for streams that keep it busy).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "lib/base/async.h"
#include "lib/base/steady_clock.h"
#include "lib/p2p/log.h"
#include "lib/p2p/stream.h"
#include "lib/p2p/yamux_frame.h"

namespace vx::p2p::yamux {

struct Options {
  bool client = true;  // clients open odd stream IDs, servers even ones
  size_t max_streams = 4096;
  uint32_t initial_window = kInitialWindow;
  uint32_t max_window = 16 * 1024 * 1024;
  // Window growth beyond the initial windows, summed over all streams.
  size_t max_window_growth = 64 * 1024 * 1024;
  // Received data not yet read, summed over all streams: a stream whose data
  // would pass it is reset, so a peer cannot make one connection hold more.
  size_t max_buffered = 64 * 1024 * 1024;
  // Streams opened by us and not yet acknowledged.
  size_t max_ack_backlog = 256;
  std::chrono::milliseconds keepalive{30000};
  // A stream we closed is reset if the peer has not closed its side by then.
  std::chrono::milliseconds close_timeout{300000};
  // Keep-alive, close time-outs and round-trip times run on this clock.
  SteadyClock clock;
  LogSink log;  // empty: nothing is logged
};

struct StreamState;
class Session;

class YamuxStream : public Stream {
 public:
  YamuxStream(std::shared_ptr<Session> s, std::shared_ptr<StreamState> st);
  ~YamuxStream() override;
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<Status> Write(asio::const_buffer buf) override;
  asio::awaitable<Status> CloseWrite() override;
  void Close() override;
  void Reset() override;
  std::string Protocol() const override;
  PeerId RemotePeer() const override;
  void SetProtocol(std::string p);
  uint32_t id() const;
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<StreamState> st_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor ex, std::shared_ptr<Stream> conn, Options opts, PeerId remote);
  ~Session();
  // Called with each stream the remote opens; set before Start().
  std::function<void(std::shared_ptr<YamuxStream>)> on_stream;
  // Called once when the session ends, with the reason.
  std::function<void(const Error&)> on_close;

  void Start();
  asio::awaitable<Result<std::shared_ptr<YamuxStream>>> Open();
  // Sends GoAway and closes the connection.
  void Close();
  // Going away while the streams running finish: every stream the remote
  // opens from now on is reset unanswered. No GoAway is sent, as go-yamux
  // ends the whole session (and its running streams) on receiving one.
  void RefuseNewStreams() { refusing_ = true; }
  bool closed() const { return closed_; }
  size_t stream_count() const { return streams_.size(); }
  const PeerId& remote() const { return remote_; }
  std::chrono::microseconds rtt() const { return rtt_; }

  // Used by YamuxStream.
  asio::awaitable<Result<size_t>> Read(StreamState& st, asio::mutable_buffer buf);
  asio::awaitable<Status> Write(std::shared_ptr<StreamState> st, asio::const_buffer buf);
  void CloseWrite(StreamState& st);
  void CloseStream(StreamState& st);
  void ResetStream(StreamState& st);

 private:
  asio::awaitable<void> ReadLoop();
  asio::awaitable<Status> ReadFrames();
  asio::awaitable<Status> Fill(size_t need);
  asio::awaitable<Status> HandleData(const Header& h, StreamState* st);
  Status HandleStreamFlags(const Header& h, std::shared_ptr<StreamState>& st);
  asio::awaitable<void> KeepAlive();
  void ResetAbandoned();
  void Enqueue(const Header& h, const uint8_t* data = nullptr, size_t len = 0);
  // Schedules a flush of the queue (frames queued meanwhile go with it).
  void Kick();
  // Sends the queue at once when it can and no woken reader is about to add
  // to it; otherwise as Kick.
  void KickNow();
  void WakeReader(StreamState& st);
  void ReaderResumed(StreamState& st);
  asio::awaitable<void> Flush();
  void WakeDrainWaiters();
  asio::awaitable<void> GracefulClose();
  asio::awaitable<void> SendLastFrames();
  void Shutdown(const Error& why, bool goaway, uint32_t code = kNormal);
  void MaybeGrantWindow(StreamState& st);
  void MaybeRemove(StreamState& st);
  void DropBuffered(StreamState& st);
  void Log(LogLevel level, const std::string& text) const;
  void Remove(uint32_t id);

  asio::any_io_executor ex_;
  std::shared_ptr<Stream> conn_;
  Options opts_;
  PeerId remote_;
  std::map<uint32_t, std::shared_ptr<StreamState>> streams_;
  uint32_t next_id_;
  size_t unacked_ = 0;
  size_t window_growth_ = 0;
  size_t buffered_ = 0;       // received, not yet read, over all streams
  size_t woken_readers_ = 0;  // readers given data that have not run yet
  bool closed_ = false;
  bool remote_goaway_ = false;
  bool refusing_ = false;  // RefuseNewStreams was called
  Notifier acked_;
  // reading
  bool reading_ = false;     // the read loop runs
  bool read_ended_ = false;  // the connection's reads ended (EOF or error)
  Notifier read_done_;       // the read loop ended
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0, in_end_ = 0;
  // writing
  std::vector<uint8_t> out_, sending_;
  bool writing_ = false;
  Notifier flushed_;  // the running flush ended
  // Writers waiting for the queue to drain below the high-water mark.
  std::vector<std::shared_ptr<StreamState>> drain_waiters_;
  // keep-alive and round-trip time
  SteadyTimer ka_timer_;
  uint32_t ping_id_ = 0;
  bool ping_outstanding_ = false;
  SteadyClock::TimePoint ping_sent_;
  SteadyTimer grace_timer_;  // a closing session waits no longer for the peer
  std::chrono::microseconds rtt_{0};
};

}  // namespace vx::p2p::yamux
