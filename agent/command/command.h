#pragma once

namespace command {
// The whole start-up: flags -> variables -> settings -> local store -> mode dispatch or console.
int Main(int argc, char** argv);
}  // namespace command
