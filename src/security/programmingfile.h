// The programming file written at the end of every App load: a public .Kpf in
// "PubKpf" and a .SecKpf for every programmer whose use key covers its slot.
#pragma once

#include <cstdint>

namespace zel {

class SecurityContext;

// Builds the programming file of the App just loaded from the App platform's
// state (ctx.appState): bank store, App and loader texts, ProjectText,
// segment table, data pool and segment records; refreshes ctx.KpfInfoBlock.
// Negative on failure (the loading road does not use the result).
int32_t CreateKpfFile(SecurityContext& ctx);

}  // namespace zel
