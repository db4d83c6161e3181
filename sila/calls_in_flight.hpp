// Counts the calls the server is handling, so that its shutdown waits exactly as long as its own
// calls need. gRPC's graceful shutdown also waits for idle client connections to close, which
// clients do not do on their own: without the count, every shutdown with a client connected
// took its whole deadline.
//
//   CallsInFlight calls;
//   builder.experimental().SetInterceptorCreators(calls.interceptors());
//   ...
//   calls.wait_until_none(std::chrono::seconds{1});
//
// Thread safety: any thread; `mutex_` (a leaf lock) guards `count_`. The interceptors count from
// gRPC's threads and must not outlive this object: the server that uses them must end first.
#pragma once

#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo::sila {

class CallsInFlight {
 public:
  /// Interceptor factories for ServerBuilder: each call counts from its start to its end.
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>>
  interceptors();

  /// Waits until no call is in flight or `limit` has passed; returns whether none is.
  bool wait_until_none(std::chrono::milliseconds limit);

  void started();
  void ended();

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;  // guarded by mutex_
};

}  // namespace zelvo::sila
