#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/AsyncRequest.h"
#include "core/DirectoryListing.h"
#include "core/TransferFileInfo.h"
#include "platform/Time.h"

// Answers to ASYNCREQ_FILE_EXISTS (CAsyncRequest::m_nAnswer). OPTION_FILEEXISTSACTION
// stores the owner's default as the action plus 1 (0: ask).
inline constexpr int FILEEXISTS_ASK = -1; // a stored default only, never an answer
inline constexpr int FILEEXISTS_OVERWRITE = 0;
inline constexpr int FILEEXISTS_OVERWRITEIFNEWER = 1;
inline constexpr int FILEEXISTS_RESUME = 2;
inline constexpr int FILEEXISTS_RENAME = 3; // the owner writes the new name into m_ExistingName
inline constexpr int FILEEXISTS_SKIP = 4;
inline constexpr int FILEEXISTS_AUTORESUME = 5; // the queue's own resume when it retries

// The file-exists check of a transfer, apart from the connection that runs it.
//
// THE CHECK. Before a file moves, its target (the local file of a download, the remote
// file of an upload) is tested. A download whose local file exists always asks; an
// upload asks when the remote file is known to exist, from the current listing or from
// SIZE or MDTM. The question carries both files' names, folders, sizes and times.
//
// THE ANSWER. The owner's action either lets the transfer go on (maybe resuming, maybe
// under a new name), ends it as done (skip, or a target that is not older), or ends it
// as failed (a new name that is taken or not a plain file name).
//
// TIMES are instants: a listed date is read as the local time it shows, an MDTM time
// as UTC.
namespace fileexists {

// What is known about the remote file.
struct RemoteFacts {
    bool found = false;
    std::int64_t size = -1;
    std::optional<platform::CTime> time;
};

// The remote facts from the current listing (the first entry of that name, compared
// case-sensitively), then SIZE and MDTM where the listing gave no size or no time.
RemoteFacts FindRemoteFacts(const CDirectoryListing* listing, const std::string& remoteName,
                            const std::int64_t* sizeFromSize, const platform::CTime* timeFromMdtm);

// The instant a listed date shows in local time; none without a date or for a date that
// does not exist.
std::optional<platform::CTime> ListedTime(const CEntryDate& date);

struct CheckResult {
    int endBits = 0;                              // nonzero: end the transfer with these REPLY_ bits
    std::unique_ptr<CFileExistsRequest> question; // set: ask this (not yet numbered)
};

// The check of one transfer (the local file is looked at on disk).
CheckResult Check(const CTransferFileInfo& transfer, const RemoteFacts& remote);

// The outcome of an answer.
struct AnswerOutcome {
    enum class Kind {
        GoOn,       // transfer, with the changes below
        Done,       // end with REPLY_OK: skipped, or the target is not older
        NameTaken,  // the new name exists or is no plain name: end as a critical error
        NotAnAction // no FILEEXISTS_ action from 0 to 5
    };
    Kind kind = Kind::NotAnAction;
    bool resume = false;
    bool autoResume = false;
    std::string newLocalFile;  // set: the download's new local file
    std::string newRemoteFile; // set: the upload's new remote name
};

// Applies `action` with what the owner wrote into `request`. `listing` is the current
// listing (the taken names of an upload's rename), or null.
AnswerOutcome ApplyAnswer(int action, const CFileExistsRequest& request, const CTransferFileInfo& transfer,
                          const CDirectoryListing* listing);

} // namespace fileexists
