// Finding and loading the user's kubeconfig for the kube commands.
#pragma once

#include "cmd/cli/context.h"
#include "lib/base/error.h"
#include "pkg/kubeconfig/location.h"
#include "pkg/kubeconfig/model.h"

namespace vx::cmd::kube {

// The files of --kubeconfig, else $KUBECONFIG, else ~/.kube/config.
Result<kubeconfig::Files> UserKubeconfigFiles(const cli::CommandContext& cmd);

enum class OnLoadFailure {
  // Any failure: log it and go on with a new model (kube ctx writes only
  // when it finds the context, so the file cannot lose entries).
  UseNewModel,
  // Only a missing or empty file goes on with a new model; any other
  // failure stops, so that writing cannot drop the file's own entries.
  UseNewModelIfMissingOrEmpty,
};

// The merged view of the files.
Result<kubeconfig::Config> LoadUserKubeconfig(const kubeconfig::Files& files, OnLoadFailure mode);

}  // namespace vx::cmd::kube
