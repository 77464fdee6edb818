#include "oss/registry/bootstrapper/bootstrapper.h"

namespace vx::oss::bootstrapper {

std::string_view BootstrapTemplate() {
  return R"({
  "Metadata": {
    "Velmora::Bootstrap::Version": "v1"
  },
  "Resources": {
    "Assets": {
      "Type": "AWS::S3::Bucket",
      "Properties": {
        "AccessControl": "Private",
        "BucketEncryption": {
          "ServerSideEncryptionConfiguration": [
            {
              "ServerSideEncryptionByDefault": {
                "SSEAlgorithm": "AES256"
              }
            }
          ]
        },
        "PublicAccessBlockConfiguration": {
          "BlockPublicAcls": true,
          "BlockPublicPolicy": true,
          "IgnorePublicAcls": true,
          "RestrictPublicBuckets": true
        }
      },
      "UpdateReplacePolicy": "Delete",
      "DeletionPolicy": "Delete"
    },
    "AssetsPolicy": {
      "Type": "AWS::S3::BucketPolicy",
      "Properties": {
        "Bucket": {
          "Ref": "Assets"
        },
        "PolicyDocument": {
          "Version": "2012-10-17",
          "Statement": [
            {
              "Effect": "Deny",
              "Principal": {
                "AWS": "*"
              },
              "Action": "s3:*",
              "Condition": {
                "Bool": {
                  "aws:SecureTransport": "false"
                }
              },
              "Resource": [
                {
                  "Fn::GetAtt": ["Assets", "Arn"]
                },
                {
                  "Fn::Join": ["", [{"Fn::GetAtt": ["Assets", "Arn"]}, "/*"]]
                }
              ]
            }
          ]
        }
      }
    }
  },
  "Outputs": {
    "AssetsBucket": {
      "Value": {
        "Ref": "Assets"
      }
    }
  }
}
)";
}

}  // namespace vx::oss::bootstrapper
