#include "built_in.hpp"
#include "file_io.hpp"

#include <gtest/gtest.h>

namespace quendelin {
namespace {

// Built with TLS required and a CA file of its own (tests/built_in/CMakeLists.txt).
TEST(BuiltInTls, TheAccountCarriesTheTlsChoiceAndTheCertificatesOfTheCaFile) {
    const ServerAccount account = BuiltIn::account();
    EXPECT_EQ(account.tls, TlsMode::Required);
    const std::optional<std::string> pem = FileIo::readRegular(QUENDELIN_COMPILED_IN_CA, 1u << 20);
    ASSERT_TRUE(pem);
    // The file's text as it is, every byte of it: the program reads no file at run time.
    EXPECT_EQ(account.caCertificates, *pem);
    EXPECT_EQ(account.host, "ftp.example.org");
    EXPECT_EQ(account.port, 990);
    EXPECT_EQ(account.connections, 2);
}

} // namespace
} // namespace quendelin
