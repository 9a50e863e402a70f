#include "core_lib/net/http/certificate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core_lib/foundation/json.h"
#include "core_lib/net/base/public_key.h"
#include "core_lib/platform/platform_state.h"
#include "tests/support/net_test_support.h"
#include "tests/support/recording_platform.h"

namespace vandrel {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string name_entries(X509_NAME* name) {
    std::string out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char field[32];
        std::snprintf(field, sizeof field, "%s", OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))));
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        out += std::string(out.empty() ? "" : ",") + field + "=" +
               std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<std::size_t>(ASN1_STRING_length(value)));
    }
    return out;
}

// The certificate's serial number in hexadecimal, "" when it does not load.
std::string serial_of(const std::string& pem_path) {
    const std::string text = read_file(pem_path);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) return "";
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    std::string digits = hex;
    OPENSSL_free(hex);
    BN_free(serial);
    X509_free(cert);
    return digits;
}

// A 1024-bit key signed with SHA-1: what devices used to make for themselves.
void write_weak_certificate(const std::string& path) {
    vandrel::test::write_self_signed_pem(path, 1024, "MESK", 1, 0, 31536000, true);
}

class Certificate : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return folder.path() + name; }
    // The names in the folder that begin with `prefix`.
    std::vector<std::string> named(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }
    std::vector<Json> storage_problems() const {
        std::vector<Json> found;
        for (const std::string& text : ui.texts()) {
            std::string error;
            Json event = Json::parse(text, error);
            if (event["action"].string_value() == "storage_problem") found.push_back(event);
        }
        return found;
    }
    test::temp_folder folder;
    testing::recording_ui_sink ui;
    platform_state platform{nullptr, ui.sink()};
    current_platform::binding bound{platform};
};

TEST_F(Certificate, MadeOnceWithTheFieldsPeersExpect) {
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    const std::string combined = read_file(file("vandrel.pem"));
    const std::string key_pem = read_file(file("key.pem"));
    const std::string cert_pem = read_file(file("cert.pem"));
    EXPECT_EQ(combined, cert_pem + key_pem);
    EXPECT_EQ(count_of(combined, "-----BEGIN CERTIFICATE-----"), 1u);
    EXPECT_EQ(count_of(combined, "-----BEGIN PRIVATE KEY-----"), 1u);
    EXPECT_LT(combined.find("CERTIFICATE"), combined.find("PRIVATE KEY"));
    struct stat info {};
    ASSERT_EQ(::stat(file("key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file("vandrel.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }

    BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(name_entries(X509_get_subject_name(cert)), "C=CM,O=DRUNAVELTO,CN=MESK");
    EXPECT_EQ(name_entries(X509_get_issuer_name(cert)), "C=CM,O=DRUNAVELTO,CN=MESK");
    // A random serial: 16 bytes, positive, with at least 64 bits.
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    ASSERT_NE(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(serial));
    EXPECT_GE(BN_num_bits(serial), 64);
    EXPECT_LE(BN_num_bytes(serial), 16);
    test::temp_folder other;
    ASSERT_TRUE(ensure_certificate_in(other.path()));
    EXPECT_NE(serial_of(other.path() + "vandrel.pem"), serial_of(file("vandrel.pem"))) << "two devices, one serial";
    BN_free(serial);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(seconds, 0);
    std::time_t made = std::chrono::system_clock::to_time_t(before);
    int diff_days = 0, diff_seconds = 0;
    ASN1_TIME* now = ASN1_TIME_set(nullptr, made);
    ASN1_TIME_diff(&diff_days, &diff_seconds, now, X509_get0_notBefore(cert));
    ASN1_TIME_free(now);
    EXPECT_EQ(diff_days, 0);  // valid from the moment it was made
    EXPECT_LE(std::abs(diff_seconds), 60);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);

    EVP_PKEY* key = X509_get0_pubkey(cert);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
    EXPECT_EQ(BN_get_word(exponent), 65537u);
    BN_free(exponent);

    bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* private_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(private_key, nullptr);
    EXPECT_EQ(X509_check_private_key(cert, private_key), 1);
    EVP_PKEY_free(private_key);
    X509_free(cert);
}

TEST_F(Certificate, AGoodCertificateIsKeptAsItIs) {
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    const std::string first = read_file(file("vandrel.pem"));
    std::filesystem::remove(file("key.pem"));
    std::filesystem::remove(file("cert.pem"));
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    EXPECT_EQ(read_file(file("vandrel.pem")), first);
    EXPECT_FALSE(std::filesystem::exists(file("key.pem")));
    EXPECT_FALSE(std::filesystem::exists(file("cert.pem")));
}

TEST_F(Certificate, ACertificateThatDoesNotLoadIsMadeAgain) {
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    const std::string good = read_file(file("vandrel.pem"));
    const std::string cert_only = read_file(file("cert.pem"));
    const std::pair<std::string, std::function<void()>> damages[] = {
        {"garbage", [&] { write_file(file("vandrel.pem"), "not a certificate\n"); }},
        {"empty", [&] { write_file(file("vandrel.pem"), ""); }},
        {"cut short", [&] { write_file(file("vandrel.pem"), good.substr(0, good.size() / 2)); }},
        {"no key", [&] { write_file(file("vandrel.pem"), cert_only); }},
        {"1024-bit SHA-1", [&] { write_weak_certificate(file("vandrel.pem")); }},
    };
    for (const auto& [label, damage] : damages) {
        SCOPED_TRACE(label);
        for (const std::string& name : named("vandrel.pem.damaged-")) std::filesystem::remove(file(name));
        ui.clear();
        damage();
        const std::string damaged = read_file(file("vandrel.pem"));
        ASSERT_TRUE(ensure_certificate_in(folder.path()));
        const std::string remade = read_file(file("vandrel.pem"));
        EXPECT_NE(remade, damaged);
        EXPECT_EQ(remade, read_file(file("cert.pem")) + read_file(file("key.pem")));
        EXPECT_EQ(count_of(remade, "-----BEGIN PRIVATE KEY-----"), 1u);
        // The damaged file is kept aside, and the interface is told.
        const auto kept = named("vandrel.pem.damaged-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(file(kept[0])), damaged);
        const auto problems = storage_problems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0]["path"].string_value(), file("vandrel.pem"));
        EXPECT_NE(problems[0]["message"].string_value().find(kept[0]), std::string::npos) << problems[0].dump();
        // key.pem still held the key peers know this device by.
        EXPECT_NE(problems[0]["message"].string_value().find("with the same key"), std::string::npos);
    }
}

TEST_F(Certificate, AFirstCertificateAndARenewalAreNoProblem) {
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    test::write_self_signed_pem(file("vandrel.pem"), 2048, "MESK", 1, -2L * 31536000, -31536000, false);
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    EXPECT_TRUE(storage_problems().empty());
    EXPECT_TRUE(named("vandrel.pem.damaged-").empty());
}

TEST_F(Certificate, AShortSerialGetsARenewedCertificateWithTheSameKey) {
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    // What devices used to make: serial 1, valid, with a key of its own.
    test::write_self_signed_pem(file("vandrel.pem"), 2048, "MESK", 1, 0, 31536000, false);
    const std::string key = certificate_key_sha256(file("vandrel.pem"));
    ASSERT_EQ(serial_of(file("vandrel.pem")), "01");
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    EXPECT_EQ(certificate_key_sha256(file("vandrel.pem")), key) << "peers know this device by that key";
    EXPECT_GE(serial_of(file("vandrel.pem")).size(), 16u);
    EXPECT_TRUE(storage_problems().empty());
    // Renewed once: the new one is kept as it is.
    const std::string renewed = read_file(file("vandrel.pem"));
    ASSERT_TRUE(ensure_certificate_in(folder.path()));
    EXPECT_EQ(read_file(file("vandrel.pem")), renewed);
}

TEST_F(Certificate, AFolderThatCannotBeWrittenIsReported) {
    EXPECT_FALSE(ensure_certificate_in(folder.path() + "missing/"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "missing"));
    const auto problems = storage_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0]["message"].string_value().find("cannot write the certificate"), std::string::npos);
}

}  // namespace
}  // namespace vandrel
