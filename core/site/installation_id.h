// installation_id.h: the installation id file beside the database, which mirrors the setting
// installation_uid outside the store. The setting itself belongs to the installation's
// registration.
#pragma once

#include "core/store/store.h"

// Writes installation.uid in the folder of the connection's database file (the id and a newline)
// while installation_uid holds a hyphenated 36-character UUID, and removes it otherwise. Every
// failure is passed over: the file is a convenience copy, the store stays the truth.
void sync_installation_uid_file(Connection& db);
