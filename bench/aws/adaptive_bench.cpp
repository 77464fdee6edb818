// The adaptive retry mode under a service that throttles: THREADS threads
// share one configuration and each makes CALLS DescribeStacks calls against
// ENDPOINT (bench/aws_adaptive.py serves one that allows a fixed rate).
// Prints the seconds the burst took and the calls that failed.
//   vx_aws_adaptive_bench ENDPOINT THREADS CALLS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/aws/cloudformation.h"
#include "lib/aws/config.h"

using namespace vx;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vx_aws_adaptive_bench ENDPOINT THREADS CALLS\n");
    return 2;
  }
  setenv("AWS_ENDPOINT_URL", argv[1], 1);
  setenv("AWS_RETRY_MODE", "adaptive", 1);
  const int threads = std::atoi(argv[2]), calls = std::atoi(argv[3]);
  auto cfg = aws::LoadDefaultConfig(Context::Background());
  if (!cfg) {
    std::fprintf(stderr, "config: %s\n", cfg.error().Text().c_str());
    return 1;
  }
  std::atomic<int> failed{0};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      aws::cloudformation::Client cfn(*cfg);
      for (int i = 0; i < calls; ++i)
        if (!cfn.DescribeStacks(Context::Background(), {.StackName = "bench"})) ++failed;
    });
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.2f %d\n", secs, failed.load());
  return 0;
}
