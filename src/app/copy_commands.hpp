#pragma once

namespace merkabo {
class CommandTable;
namespace storage {
class DataFileStore;
}

// The automatic copies beside the document: list_data_copies (newest first,
// with their sizes and counts), save_restore_copy (a copy of the document as
// it stands, taken before a restore replaces it) and read_data_copy (one
// copy's text, to restore it).
void addCopyCommands(CommandTable& table, storage::DataFileStore& store);

}  // namespace merkabo
