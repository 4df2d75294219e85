#include "server_session.hpp"

#include "atomic_file.hpp"
#include "cp1252.hpp"
#include "file_io.hpp"
#include "ftp_connection.hpp"
#include "recipe_file.hpp"
#include "file_name.hpp"

#include <ctime>
#include <optional>
#include <string>

namespace quendelin {
namespace {

namespace fs = std::filesystem;

// The bytes of a name on the wire, or nothing when it must not go out: a hostile name, or
// one with a character that Windows-1252 cannot hold (it would arrive as another name).
std::optional<std::string> wireName(std::string_view remoteName) {
    if (!FileName::isPlain(remoteName))
        return std::nullopt;
    return Cp1252::fromUtf8(remoteName);
}

} // namespace

ServerSession::ServerSession() = default;

ServerSession::~ServerSession() = default;

bool ServerSession::connect(const ServerAccount& account, KeepGoing keepGoing, WhenBusy whenBusy) {
    close();
    auto connection = std::make_unique<ftp::Connection>(account, std::move(keepGoing));
    const bool opened = connection->open(whenBusy);
    insecure_ = connection->insecure();
    if (!opened)
        return false;
    connection_ = std::move(connection);
    return true;
}

void ServerSession::setKeepGoing(KeepGoing keepGoing) {
    if (connection_ != nullptr)
        connection_->setKeepGoing(std::move(keepGoing));
}

bool ServerSession::isOpen() const {
    return connection_ != nullptr && connection_->isOpen();
}

bool ServerSession::changeDirectory(std::string_view name) {
    const std::optional<std::string> wire = wireName(name);
    if (!isOpen() || !wire)
        return false;
    const std::optional<ftp::Reply> reply = connection_->command("CWD " + *wire);
    return reply && reply->kind() == 2;
}

bool ServerSession::list() {
    listing_ = {};
    if (!isOpen())
        return false;
    std::string text;
    const auto collect = [&text](std::string_view bytes) {
        text.append(bytes);
        return true;
    };
    // A listing that broke off may end in half a line, and half a name can be the whole name
    // of another file: keep nothing rather than something wrong.
    if (connection_->retrieve("LIST", 'A', collect, maxListingBytes) != ftp::Outcome::Done)
        return false;
    listing_ = parseListing(text, static_cast<std::int64_t>(std::time(nullptr)));
    return true;
}

Fetched ServerSession::fetch(std::string_view remoteName, const fs::path& stagingDir,
                             std::optional<std::uint64_t> expectedSize) {
    const std::optional<std::string> wire = wireName(remoteName);
    if (!isOpen() || !wire)
        return {};
    AtomicFile::Temp temp = AtomicFile::createIn(stagingDir);
    if (!temp.fd)
        return {Fetched::Status::NotStored, {}};

    bool stored = true;
    const auto store = [&](std::string_view bytes) {
        stored = FileIo::writeAll(temp.fd.get(), bytes);
        return stored;
    };
    const ftp::Outcome outcome =
        connection_->retrieve("RETR " + *wire, 'I', store, RecipeFile::maxBytes, expectedSize);
    stored = temp.fd.close() && stored;
    if (outcome == ftp::Outcome::Done && stored)
        return {Fetched::Status::Delivered, temp.path};
    AtomicFile::discard(temp.path);
    if (outcome == ftp::Outcome::Missing)
        return {Fetched::Status::Missing, {}};
    if (outcome == ftp::Outcome::Refused)
        return {Fetched::Status::Refused, {}};
    return {stored ? Fetched::Status::Failed : Fetched::Status::NotStored, {}};
}

ServerSession::Upload ServerSession::upload(std::string_view bytes, std::string_view remoteName) {
    const std::optional<std::string> wire = wireName(remoteName);
    if (!isOpen() || !wire || bytes.size() > RecipeFile::maxBytes)
        return Upload::Failed;
    switch (connection_->store("STOR " + *wire, bytes)) {
    case ftp::Outcome::Done:
        break;
    case ftp::Outcome::Missing:
    case ftp::Outcome::Refused:
        return Upload::Refused;
    case ftp::Outcome::Failed:
    case ftp::Outcome::Stopped:
        return Upload::Failed;
    }
    // Some servers store a name other than the one they were given (a leading blank becomes
    // "_"), and still answer 226; the next publication of that title would then find the name
    // free. The size, under exactly this name, tells. The type is binary since the upload.
    const std::optional<ftp::Reply> size = connection_->command("SIZE " + *wire);
    if (!size)
        return Upload::Failed;
    if (size->code == 500 || size->code == 502)
        return Upload::Confirmed;
    const std::optional<std::uint64_t> held =
        size->code == 213 ? ftp::sizeFact(size->text) : std::nullopt;
    return held && *held == bytes.size() ? Upload::Confirmed : Upload::Failed;
}

ServerSession::Facts ServerSession::facts(std::string_view remoteName) {
    const std::optional<std::string> wire = wireName(remoteName);
    // Sizes depend on the transfer type; the library holds the binary bytes.
    if (!isOpen() || !wire || !connection_->setType('I'))
        return {};
    Facts facts;
    if (const std::optional<ftp::Reply> size = connection_->command("SIZE " + *wire);
        size && size->code == 213)
        facts.size = ftp::sizeFact(size->text);
    if (const std::optional<ftp::Reply> time = connection_->command("MDTM " + *wire);
        time && time->code == 213)
        facts.modified = ftp::modificationFact(time->text);
    return facts;
}

void ServerSession::close() {
    listing_ = {};
    connection_.reset();
}

} // namespace quendelin
