#pragma once

namespace merkabo {
class CommandTable;
namespace storage {
class DataFileStore;
}

// read_db and write_db, and their revision-aware companions read_db_revision
// and write_db_if_revision (used by the interface to never lose a change made
// by the mobile server between two of its reads).
void addStorageCommands(CommandTable& table, storage::DataFileStore& store);

}  // namespace merkabo
