// What the process sets up about itself before anything else runs.
#pragma once

namespace vk {

// Makes the process safe against how it was started, once, at the top of `main`, before any
// thread or file exists:
//   - a write to a closed pipe or socket fails with an error instead of ending the process
//     (`vk-installer call … | head -n1` must not kill an install half-way);
//   - each of the standard descriptors 0, 1 and 2 that is closed is opened on the null
//     device, so that no file or connection the program opens later takes its number and
//     receives what is meant for the standard streams;
//   - on Windows, libraries loaded by name (the program's delay-loaded imports among them)
//     come from the system folder only, never from the program's own folder (Downloads, say)
//     nor the current one.
void preparar_proceso();

}  // namespace vk
