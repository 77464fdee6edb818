// Conversion between kubeconfig YAML text and the model. Decoding fills the
// fields present in the file into `into` (values present replace what is
// there); keys the model does not name are kept in each record's `extra`.
#pragma once

#include <string_view>

#include "lib/base/error.h"
#include "pkg/kubeconfig/model.h"

namespace vx::kubeconfig {

// Errors read "unmarshall: convert yaml to json: ..." when the text is not
// YAML the model can hold, "unmarshall json: ..." when a value has the wrong
// type for its field.
Status DecodeYAML(std::string_view text, Config& into);

// The model as a value tree, keys as in the file format.
Value Encode(const Config& c);

}  // namespace vx::kubeconfig
