// The programming file written at the end of every App load: a public .Kpf in
// "PubKpf" and a .SecKpf for every programmer whose use key covers its slot.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

class SecurityContext;

// Builds the programming file of the App just loaded from the App platform's
// state (ctx.AttachedAppState()): bank store, App and loader texts, ProjectText,
// segment table, data pool and segment records; refreshes ctx.KpfInfoBlock.
// Negative on failure (the loading road does not use the result).
int32_t CreateKpfFile(SecurityContext& ctx);

// The inputs the App load's form takes from the App platform, given
// explicitly: the project-file conversion passes an empty ProjectText (the
// App's own value stays untouched) and no App part.
struct KpfSource {
  std::string projectText;  // names the file when not empty (text + ".Kpf")
  bool withApp = true;      // take the App part (bank store, App texts)
};
int32_t CreateKpfFile(SecurityContext& ctx, const KpfSource& source);

}  // namespace zel
