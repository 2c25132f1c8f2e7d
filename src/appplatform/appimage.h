// App images and secured Apps, and the main-App preparation that ends the
// loading road. All run on the GUI thread inside the loading road.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

class AppPlatform;

// Loads the App file at path (its main and loader images). 0 usable
// unchanged, 1 a secured copy was written (path then names the copy), -1 the
// main image (or, while securing, the loader image) cannot be loaded, -2 an
// image does not start where it must, -3 the secured loader image fails its
// CRC, -998 the signature is missing.
int LoadAppImage(AppPlatform& app, std::string& path);

// Checks (and deciphers in place) the loader image at the start of
// SimFlashBacking with the given loaded length: 0 plain or deciphered and
// intact, -3 the CRC check fails.
int CheckSecAppImage(AppPlatform& app, uint32_t length);

// The road's last stage: the main image of app.State.AppPath into the code
// banks, digests or unlock, the programming file, bank 0 mapped, the start
// line. 0, or -1, -2, -998, or the negative code of a failed unlock.
int PrepareMainApp(AppPlatform& app);

}  // namespace zel
