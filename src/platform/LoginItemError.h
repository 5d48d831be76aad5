#pragma once

#include "foundation/QuilloraError.h"

namespace quillora {

// A login-item registration the system refused; the text says why.
class LoginItemError final : public QuilloraError {
public:
    using QuilloraError::QuilloraError;
};

} // namespace quillora
