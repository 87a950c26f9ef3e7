/*
 * Stores what an install transaction does as a line-based text file in its work folder, and reads
 * it back for an undo. Serialize writes the current version only, while Parse picks a line parser
 * by the header and also accepts the older ones. Write goes through a temporary file, so that the
 * journal's name refers to a complete text. RemoveWorkFolder deletes the journal before the rest
 * of the folder.
 */
#include "install/InstallJournal.h"

#include <fstream>
#include <sstream>

#include "install/EntryName.h"
#include "platform/OutputFile.h"

namespace install_journal {
namespace {

using platform::FilePath;

constexpr char kJournalName[] = "journal";
// Version 1 did not say whether a file replaced one; its journals are still
// read, and undone as it undid them. Version 3 added removed files; a
// journal of version 2 has none. Version 4 added the folders that removals
// empty; its removals come first, which an undo of version 3, whose
// removals took no place of anything, does not mind. Version 5 added files
// moved aside, the stamps of what was moved in and the files of each tree.
constexpr char kHeaderV1[] = "autoupdate journal 1";
constexpr char kHeaderV2[] = "autoupdate journal 2";
constexpr char kHeaderV3[] = "autoupdate journal 3";
constexpr char kHeaderV4[] = "autoupdate journal 4";
constexpr char kHeader[] = "autoupdate journal 5";
// Stands where a stamp is unknown, so that the line keeps its two fields. It cannot be mistaken
// for a stamp, which starts with a size.
constexpr char kNoStamp[] = "-";

// The trailing blank belongs to the tag, and the tags must equal the prefixes that ParseLine looks
// for. Before::Unknown is written as "new " as well.
const char* Tag(Before before) {
    switch (before) {
        case Before::Replaced:
            return "replaced ";
        case Before::Removed:
            return "removed ";
        case Before::Aside:
            return "aside ";
        default:
            return "new ";
    }
}

std::string StampText(const File& file) {
    return file.stamp ? file.stamp->ToText() : kNoStamp;
}

// The name after prefix at the start of line, when line starts with it.
std::optional<FilePath> NameAfter(const std::string& line, const std::string& prefix) {
    // Searching backwards from position 0 tests the start of the line only. All that follows the
    // prefix is the name, blanks included.
    if (line.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return platform::PathFromUtf8(line.substr(prefix.size()));
}

// "STAMP NAME" after prefix, as version 5 writes moved-in files.
std::optional<File> StampedAfter(const std::string& line, const std::string& prefix,
                                 Before before) {
    if (line.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    // A stamp holds no blank, so the first one ends it and later ones belong to the name: "new
    // 5:crc32:00001a2b my file.txt" names "my file.txt".
    const auto space = line.find(' ', prefix.size());
    if (space == std::string::npos) {
        return std::nullopt;
    }
    const std::string stampText = line.substr(prefix.size(), space - prefix.size());
    const auto stamp = FileStamp::FromText(stampText);
    // Only "-" may stand for a missing stamp; a malformed one rejects the line and with it the
    // journal.
    if (!stamp && stampText != kNoStamp) {
        return std::nullopt;
    }
    return File{platform::PathFromUtf8(line.substr(space + 1)), before, stamp};
}

// A line of a journal of version 1 to 4.
bool ParseOldLine(const std::string& line, bool v1, bool v3, bool v4, Journal& journal) {
    // The flags admit a tag only in the versions that had it: "file " in version 1 alone, "new "
    // and "replaced " from 2, "removed " from 3 and "emptied " in 4.
    if (const auto tree = NameAfter(line, "tree ")) {
        journal.trees.push_back(*tree);
    } else if (const auto any = NameAfter(line, "file "); any && v1) {
        journal.files.push_back({*any, Before::Unknown, std::nullopt});
    } else if (const auto added = NameAfter(line, "new "); added && !v1) {
        journal.files.push_back({*added, Before::New, std::nullopt});
    } else if (const auto replaced = NameAfter(line, "replaced "); replaced && !v1) {
        journal.files.push_back({*replaced, Before::Replaced, std::nullopt});
    } else if (const auto removed = NameAfter(line, "removed "); removed && v3) {
        journal.leaving.push_back({*removed, Before::Removed, std::nullopt});
    } else if (const auto emptied = NameAfter(line, "emptied "); emptied && v4) {
        journal.emptiedFolders.push_back(*emptied);
    } else {
        return false;
    }
    return true;
}

// Only a folder of the kind the transaction makes: kKeptFolderName/number.
bool IsKeptFolder(const std::string& name) {
    // "autoupdate.kept/3" passes; "autoupdate.kept/", "autoupdate.kept/3/x" and
    // "autoupdate.kept/.." do not, so a journal cannot direct the undo to another folder.
    const std::string prefix = std::string(kKeptFolderName) + "/";
    return name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool ParseLine(const std::string& line, Journal& journal) {
    // A second "kept " line fails this test, matches no other prefix and so makes the journal
    // invalid. The 5 is the length of "kept ".
    if (const auto kept = NameAfter(line, "kept ");
        kept && journal.kept.empty() && IsKeptFolder(line.substr(5))) {
        journal.kept = *kept;
    } else if (const auto removed = NameAfter(line, "removed ")) {
        journal.leaving.push_back({*removed, Before::Removed, std::nullopt});
    } else if (const auto aside = NameAfter(line, "aside ")) {
        journal.leaving.push_back({*aside, Before::Aside, std::nullopt});
    } else if (const auto emptied = NameAfter(line, "emptied ")) {
        journal.emptiedFolders.push_back(*emptied);
    } else if (const auto tree = NameAfter(line, "tree ")) {
        journal.trees.push_back(*tree);
    } else if (const auto inTree = StampedAfter(line, "intree ", Before::New)) {
        // Parse must have given treeFiles a value first, as it does for version 5; dereferencing
        // an empty optional is undefined.
        journal.treeFiles->push_back(*inTree);
    } else if (const auto added = StampedAfter(line, "new ", Before::New)) {
        journal.files.push_back(*added);
    } else if (const auto replaced = StampedAfter(line, "replaced ", Before::Replaced)) {
        journal.files.push_back(*replaced);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Each entry takes one line, so neither the state nor a name may contain a line break.
std::string Serialize(const Journal& journal) {
    std::string text = std::string(kHeader) + "\n" + journal.state + "\n";
    if (!journal.kept.empty()) {
        text += "kept " + platform::PathToUtf8(journal.kept) + "\n";
    }
    // Files that leave their place are written without a stamp, which is why ParseLine reads them
    // with NameAfter.
    for (const File& file : journal.leaving) {
        text += Tag(file.before) + platform::PathToUtf8(file.relative) + "\n";
    }
    for (const FilePath& folder : journal.emptiedFolders) {
        text += "emptied " + platform::PathToUtf8(folder) + "\n";
    }
    for (const FilePath& tree : journal.trees) {
        text += "tree " + platform::PathToUtf8(tree) + "\n";
    }
    // A journal without treeFiles writes no "intree" lines, and reads back with an empty list
    // instead of none, since the text is marked version 5.
    for (const File& file : journal.treeFiles.value_or(std::vector<File>{})) {
        text += "intree " + StampText(file) + " " + platform::PathToUtf8(file.relative) + "\n";
    }
    for (const File& file : journal.files) {
        text +=
            Tag(file.before) + StampText(file) + " " + platform::PathToUtf8(file.relative) + "\n";
    }
    return text;
}

std::optional<Journal> Parse(const std::string& text) {
    std::istringstream lines(text);
    std::string header;
    Journal journal;
    const bool known = std::getline(lines, header) &&
                       (header == kHeader || header == kHeaderV4 || header == kHeaderV3 ||
                        header == kHeaderV2 || header == kHeaderV1);
    // The second line is the state, taken as it stands; a text that ends after the header is
    // refused.
    if (!known || !std::getline(lines, journal.state)) {
        return std::nullopt;
    }
    const bool v5 = header == kHeader;
    const bool v1 = header == kHeaderV1;
    // True for version 4 too, because that version kept the "removed " lines of version 3.
    const bool v3 = header == kHeaderV3 || header == kHeaderV4;
    const bool v4 = header == kHeaderV4;
    if (v5) {
        journal.treeFiles.emplace();
    }
    // One unknown line, even a blank one, refuses the whole journal, so an undo does not work from
    // a partial list.
    for (std::string line; std::getline(lines, line);) {
        if (!(v5 ? ParseLine(line, journal) : ParseOldLine(line, v1, v3, v4, journal))) {
            return std::nullopt;
        }
    }
    return journal;
}

// The text is flushed under a temporary name and only then put in the journal's place. An
// interruption before that step leaves the previous journal as it was.
Written Write(const FilePath& work, const Journal& journal) {
    const FilePath path = work / kJournalName;
    const FilePath temporary = work / (std::string(kJournalName) + ".new");
    const std::string text = Serialize(journal);
    platform::OutputFile file;
    if (!file.Create(temporary, platform::OutputFile::Mode::CreateNew) ||
        file.Write(text.data(), text.size()) != text.size() || !file.Flush()) {
        // Closed before the removal, as Windows may refuse to delete a file that is still open.
        file.Close();
        platform::RemoveFile(temporary);
        return Written::No;
    }
    file.Close();
    if (!platform::ReplaceFileWith(temporary, path)) {
        platform::RemoveFile(temporary);
        return Written::No;
    }
    // InPlace is not a failure to write: the new journal already stands under its name, but the
    // folder's change may not survive a power loss.
    return platform::MakeDurable(work) ? Written::Durable : Written::InPlace;
}

// A missing journal and one that cannot be parsed both give nullopt; Exists tells the two apart.
std::optional<Journal> Read(const FilePath& work) {
    std::ifstream file(work / kJournalName, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str());
}

bool Exists(const FilePath& work) {
    return platform::PathExists(work / kJournalName);
}

void RemoveWorkFolder(const FilePath& work) {
    const FilePath journal = work / kJournalName;
    // While the journal cannot be deleted, the folder stays whole. Clearing the folder first could
    // leave a journal that refers to backups already gone.
    if (!platform::PathExists(journal) || platform::RemoveFile(journal)) {
        platform::RemoveLeftover(work);
    }
}

}  // namespace install_journal
