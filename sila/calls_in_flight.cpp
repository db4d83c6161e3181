/*
 * Counts calls through the lifetime of one interceptor object per call. The server's builder takes
 * the factory from interceptors(); for each call the factory makes an interceptor whose
 * constructor calls started() and whose destructor calls ended(). Both change the count under the
 * mutex that wait_until_none() also takes, and ended() wakes the waiter.
 */
#include "sila/calls_in_flight.hpp"

namespace zelvo::sila {
namespace {

// Lives as long as its call: gRPC makes one per call and deletes it when the call is done.
class CountingInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit CountingInterceptor(CallsInFlight& calls) : calls_(calls) { calls_.started(); }
  ~CountingInterceptor() override { calls_.ended(); }
  CountingInterceptor(const CountingInterceptor&) = delete;
  CountingInterceptor& operator=(const CountingInterceptor&) = delete;

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // Hands the batch on at once; an interceptor that neither proceeds nor hijacks would leave its
    // call hanging.
    methods->Proceed();
  }

 private:
  CallsInFlight& calls_;
};

class CountingFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CountingFactory(CallsInFlight& calls) : calls_(calls) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    // gRPC takes ownership of the raw pointer, and its delete is what ends the count.
    return new CountingInterceptor(calls_);
  }

 private:
  CallsInFlight& calls_;
};

}  // namespace

std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>>
CallsInFlight::interceptors() {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> factories;
  factories.push_back(std::make_unique<CountingFactory>(*this));
  return factories;
}

bool CallsInFlight::wait_until_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait, so with no calls this returns true at once.
  return none_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void CallsInFlight::started() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void CallsInFlight::ended() {
  {
    std::lock_guard lock(mutex_);
    --count_;
  }
  none_.notify_all();
}

}  // namespace zelvo::sila
