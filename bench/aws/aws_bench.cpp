// Figures for lib/aws: SigV4 signing and presigning rates, answer decoding
// rates, and (given an endpoint such as moto's) request rate and S3
// transfer throughput over loopback.
//   vx_aws_bench [endpoint-url]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "lib/aws/cloudformation.h"
#include "lib/aws/logs.h"
#include "lib/aws/protocol.h"
#include "lib/aws/s3.h"
#include "lib/aws/sigv4.h"
#include "lib/aws/sts.h"

using namespace vx;
using namespace vx::aws;
using Steady = std::chrono::steady_clock;

static void Rate(const char* what, int n, const std::function<void()>& fn) {
  auto t0 = Steady::now();
  for (int i = 0; i < n; ++i) fn();
  double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  std::printf("%-44s %10.0f /s  (%d in %.2f s)\n", what, n / secs, n, secs);
}

int main(int argc, char** argv) {
  Credentials creds{"AKIDBENCH", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token", std::nullopt, "bench"};
  SigningParams p;
  p.service = "cloudformation";
  p.region = "eu-west-1";
  p.time = std::chrono::system_clock::now();
  http::Request base;
  base.method = "POST";
  base.url = "https://cloudformation.eu-west-1.amazonaws.com/";
  base.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  base.body = "Action=DescribeStacks&Version=2010-05-15&StackName=vx-handler-velmora-aws";
  Rate("SigV4 sign (query POST, 70 B body)", 200000, [&] {
    http::Request r = base;
    (void)SignRequest(r, creds, p);
  });
  http::Request get;
  get.url = "https://bucket.s3.eu-west-1.amazonaws.com/registry/v1alpha1/providers/vx/aws/v1/cloudformation.json";
  SigningParams ps = p;
  ps.service = "s3";
  ps.s3_path = true;
  Rate("SigV4 presign (S3 GET)", 200000, [&] { (void)PresignUrl(get, creds, ps, std::chrono::hours(1)); });

  std::string xml = "<DescribeStacksResponse><DescribeStacksResult><Stacks>";
  for (int i = 0; i < 100; ++i)
    xml += "<member><StackId>arn:aws:cloudformation:eu-west-1:1:stack/s" + std::to_string(i) +
           "/x</StackId><StackName>s" + std::to_string(i) +
           "</StackName><StackStatus>CREATE_COMPLETE</StackStatus><Outputs><member><OutputKey>RoleARN</OutputKey>"
           "<OutputValue>arn:aws:iam::1:role/r</OutputValue></member></Outputs></member>";
  xml += "</Stacks></DescribeStacksResult></DescribeStacksResponse>";
  Rate("DescribeStacks decode (100 stacks)", 5000, [&] {
    auto a = ParseQueryAnswer(xml, "DescribeStacks");
    (void)cloudformation::DecodeDescribeStacks((*a)->result);
  });
  std::string js = "{\"events\":[";
  for (int i = 0; i < 1000; ++i)
    js += std::string(i ? "," : "") + "{\"eventId\":\"" + std::to_string(i) +
          "\",\"timestamp\":1714557600000,\"logStreamName\":\"2024/05/01/[$LATEST]abc\",\"message\":\"INFO "
          "handled request in 12 ms\\n\",\"ingestionTime\":1714557600100}";
  js += "]}";
  Rate("FilterLogEvents decode (1000 events)", 500, [&] { (void)logs::DecodeFilterLogEvents(js); });

  if (argc < 2) return 0;
  setenv("AWS_ENDPOINT_URL", argv[1], 1);
  auto cfg = LoadDefaultConfig(Context::Background());
  if (!cfg) {
    std::printf("config: %s\n", cfg.error().Text().c_str());
    return 1;
  }
  Context ctx = Context::Background();
  sts::Client sts(*cfg);
  Rate("STS GetCallerIdentity round trips (loopback)", 300, [&] { (void)sts.GetCallerIdentity(ctx); });

  s3::Client s3c(*cfg);
  std::string path = "/tmp/vx-aws-bench.bin";
  {
    std::ofstream f(path, std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) f << chunk;
  }
  auto t0 = Steady::now();
  auto put = s3c.PutObject(ctx, {.Bucket = "vx-bench", .Key = "blob", .FilePath = path});
  double up = std::chrono::duration<double>(Steady::now() - t0).count();
  if (!put) {
    std::printf("PutObject: %s\n", put.error().Text().c_str());
    return 1;
  }
  t0 = Steady::now();
  auto got = s3c.GetObjectToFile(ctx, {.Bucket = "vx-bench", .Key = "blob"}, path + ".out");
  double down = std::chrono::duration<double>(Steady::now() - t0).count();
  if (!got) {
    std::printf("GetObject: %s\n", got.error().Text().c_str());
    return 1;
  }
  std::printf("%-44s %10.1f MiB/s\n", "S3 PutObject 32 MiB from file (loopback)", 32 / up);
  std::printf("%-44s %10.1f MiB/s\n", "S3 GetObjectToFile 32 MiB (loopback)", 32 / down);
  std::remove(path.c_str());
  std::remove((path + ".out").c_str());
  return 0;
}
