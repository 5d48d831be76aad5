#pragma once

namespace quillora {

// The program's entry: builds the application object and runs its event loop.
class QuilloraApp final {
public:
    static int main(int argc, char **argv);
};

} // namespace quillora
