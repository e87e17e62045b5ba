#pragma once

// Makes the record types usable in queued signal connections and QVariant, by name.
// Call once at start-up, before the first connection that carries them.
void registerRecordTypes();
