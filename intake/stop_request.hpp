#pragma once
/// How a conversion learns that it is no longer wanted.

#include <functional>

namespace clipcorpus {

/// Asked once a block; true when the conversion is no longer wanted.
using stop_request = std::function<bool()>;

}  // namespace clipcorpus
