// Loading the user's kubeconfig for the kube commands.
#pragma once

#include "lib/base/error.h"
#include "pkg/kubeconfig/model.h"

namespace vx::cmd::kube {

enum class OnLoadFailure {
  // Any failure: log it and go on with a new model (kube ctx writes only
  // when it finds the context, so the file cannot lose entries).
  UseNewModel,
  // Only a missing or empty file goes on with a new model; any other
  // failure stops, so that writing cannot drop the file's own entries.
  UseNewModelIfMissingOrEmpty,
};

Result<kubeconfig::Config> LoadUserKubeconfig(OnLoadFailure mode);

}  // namespace vx::cmd::kube
