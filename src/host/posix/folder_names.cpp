#include "host/posix/folder_names.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <functional>
#include <unordered_map>
#include <vector>

#include "host/posix/drive_map.h"

namespace setup {

namespace {

// Kept listings; beyond this many folders the others are listed each time.
constexpr size_t kMaxKeptFolders = 4096;

// Every change of the folder's entries, and whatever may make a kept listing wrong: the
// folder moved or removed, or its own attributes changed (it may no longer be readable).
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

constexpr size_t kLongestEvent = sizeof(inotify_event) + NAME_MAX + 1;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    // Names by their case-folded form; a name's folded form is equal for every spelling
    // that SameNameIgnoringCase takes for it.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

std::string Folded(std::string_view name, LeadByteTest isLead) {
    std::string folded(name);
    for (size_t i = 0; i < folded.size();) {
        const size_t length = AnsiCharLength(name, i, isLead);
        if (length == 1) folded[i] = static_cast<char>(std::tolower(static_cast<uint8_t>(name[i])));
        i += length;
    }
    return folded;
}

}  // namespace

struct FolderNames::State {
    LeadByteTest isLead;
    int events = -1;  // the inotify descriptor, made on first need
    bool eventsTried = false;
    std::unordered_map<std::string, Listing> listings;  // by folder path
    std::unordered_map<int, std::string> folderOfWatch;

    void Add(Listing& listing, std::string_view name) {
        std::vector<std::string>& spellings = listing.names[Folded(name, isLead)];
        if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
            spellings.emplace_back(name);
        }
    }
    void Remove(Listing& listing, std::string_view name) {
        auto found = listing.names.find(Folded(name, isLead));
        if (found == listing.names.end()) return;
        std::erase(found->second, name);
        if (found->second.empty()) listing.names.erase(found);
    }
    void Drop(const std::string& folder) {
        auto found = listings.find(folder);
        if (found == listings.end()) return;
        folderOfWatch.erase(found->second.watch);
        listings.erase(found);
    }
    void DropAll() {
        listings.clear();
        folderOfWatch.clear();
    }

    // Applies every change reported since the last call.
    void TakeEvents() {
        if (events < 0) return;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                // EAGAIN: nothing more. Anything else: the reports can't be trusted.
                if (got < 0 && errno != EAGAIN) DropAll();
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                Apply(*event);
            }
            // A read hands over every queued event that fits: with room left for the
            // longest one, the queue was empty, and asking again would only hear EAGAIN.
            if (static_cast<size_t>(got) + kLongestEvent <= sizeof buffer) return;
        }
    }

    void Apply(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            DropAll();
            return;
        }
        auto folder = folderOfWatch.find(event.wd);
        if (folder == folderOfWatch.end()) return;
        Listing& listing = listings.at(folder->second);
        const std::string_view name = event.len > 0 ? std::string_view(event.name) : "";
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0 ||
            ((event.mask & IN_ATTRIB) != 0 && name.empty())) {
            Drop(folder->second);
        } else if (!name.empty() && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            Add(listing, name);
        } else if (!name.empty() && (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
            Remove(listing, name);
        }
    }

    // Hands every entry of the folder to `add`; false when it can't be listed.
    static bool List(const std::string& folder, const std::function<void(std::string_view)>& add) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) return false;
        while (const dirent* entry = ::readdir(dir.get())) add(entry->d_name);
        return true;
    }

    // The kept listing of the folder, made now when possible; null when it can't be kept.
    Listing* Keep(const std::string& folder, const struct stat& info) {
        if (!eventsTried) {
            eventsTried = true;
            events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        if (events < 0 || listings.size() >= kMaxKeptFolders) return nullptr;
        // Watched first, then listed: a change in between shows in both, which is harmless.
        const int watch = ::inotify_add_watch(events, folder.c_str(), kWatchedEvents);
        if (watch < 0) return nullptr;
        // One folder reached under two paths shares its watch; only one listing keeps it.
        if (auto other = folderOfWatch.find(watch); other != folderOfWatch.end()) {
            Drop(other->second);
        }
        Listing fresh;
        fresh.device = info.st_dev;
        fresh.inode = info.st_ino;
        fresh.watch = watch;
        if (!List(folder, [&](std::string_view name) { Add(fresh, name); })) return nullptr;
        folderOfWatch[watch] = folder;
        return &(listings[folder] = std::move(fresh));
    }
};

FolderNames::FolderNames(LeadByteTest isLead) : state_(std::make_unique<State>()) {
    state_->isLead = isLead;
}

FolderNames::~FolderNames() {
    if (state_->events >= 0) ::close(state_->events);
}

void FolderNames::SetLeadByteTest(LeadByteTest isLead) {
    state_->isLead = isLead;
    state_->DropAll();
}

bool FolderNames::IsKept(const std::string& folder) const {
    return state_->listings.contains(folder);
}

FolderNames::Answer FolderNames::Find(const std::string& folder, std::string_view name,
                                      std::string& entry) {
    State& state = *state_;
    struct stat info;
    // No folder here: listing it would fail too.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Answer::NotAFolder;
    state.TakeEvents();
    Listing* listing = nullptr;
    if (auto kept = state.listings.find(folder); kept != state.listings.end()) {
        // The path may lead to another folder now (a folder above it was renamed).
        if (kept->second.device == info.st_dev && kept->second.inode == info.st_ino) {
            listing = &kept->second;
        } else {
            state.Drop(folder);
        }
    }
    if (listing == nullptr) listing = state.Keep(folder, info);
    if (listing == nullptr) {
        // Not kept: look through it once.
        bool found = false;
        const bool listed = State::List(folder, [&](std::string_view candidate) {
            if (!found && SameNameIgnoringCase(candidate, name, state.isLead)) {
                found = true;
                entry = candidate;
            }
        });
        if (!listed) return Answer::NotAFolder;
        return found ? Answer::Found : Answer::Missing;
    }
    auto spellings = listing->names.find(Folded(name, state.isLead));
    if (spellings != listing->names.end()) {
        for (const std::string& candidate : spellings->second) {
            if (SameNameIgnoringCase(candidate, name, state.isLead)) {
                entry = candidate;
                return Answer::Found;
            }
        }
    }
    return Answer::Missing;
}

}  // namespace setup
