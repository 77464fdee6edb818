// Which kubeconfig files the kube commands read and write, chosen as
// kubectl chooses them, and the merged view of several files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "pkg/kubeconfig/model.h"

namespace vx::kubeconfig {

struct Files {
  // Read in this order; for each name the first file that has it wins.
  std::vector<std::string> read;
  // Where changes go.
  std::string write;
};

// `explicit_path` (the --kubeconfig flag) names the one file to read and
// write. Otherwise $KUBECONFIG, a colon-separated list: all of its files are
// read, and changes go to its first file that exists (the last one when none
// does). Neither set: ~/.kube/config.
Result<Files> Locate(const std::string& explicit_path);

// The files loaded and merged: entries by name, the first file's entry
// winning; the first current-context that is set. Files that are missing or
// empty are skipped; any other load failure is returned. A file of a list
// need not hold every kind of entry, the merged view must. When no file has
// content, the Load error of the write file (or of the last file read) is
// returned, so callers see the usual "does not exist" or "is empty".
Result<Config> LoadMerged(const Files& files);

// The parts' entries by name, the first part's winning; the first
// current-context that is set. No sorting.
Config MergeParts(const std::vector<Config>& parts);

// Changes the files under kubectl's locks: each is read again once all are
// held, `change` edits parts[i] (files.read[i]; new entries belong in
// parts[write_index]), and the files whose part changed are written. Files
// of the list that do not exist are never created, except the write file.
using PartsChange = std::function<Status(std::vector<Config>& parts, size_t write_index)>;
Status ModifyConfigs(const Files& files, const PartsChange& change);

}  // namespace vx::kubeconfig
