#include "platform/https_get.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace velto::platform {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool namesScheme(const std::string& url) {
    if (url.empty() || std::isalpha(static_cast<unsigned char>(url[0])) == 0) return false;
    for (const char c : url) {
        if (c == ':') return true;
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

std::string urlPart(CURLU* handle, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string result(text);
    curl_free(text);
    return result;
}

struct Transfer {
    const HttpsGetLimits* limits = nullptr;
    HttpsGetResult* result = nullptr;
    const HttpsGetProgress* progress = nullptr;
    bool tooLarge = false;
};

int reportProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    const auto count = [](curl_off_t n) { return n > 0 ? std::uint64_t(n) : std::uint64_t{0}; };
    return (*transfer.progress)(count(done), count(total)) ? 0 : 1;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string& body = transfer.result->body;
    if (body.size() + bytes > transfer.limits->maxBodyBytes) {
        transfer.tooLarge = true;
        body.clear();
        body.shrink_to_fit();
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    body.append(data, bytes);
    return bytes;
}

// Adds the extra CA to the store curl already filled with the system's CAs.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto& file = *static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return X509_STORE_load_file(store, file.c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void configure(CURL* easy, CURLU* url, Transfer& transfer, char* errorText) {
    const HttpsGetLimits& limits = *transfer.limits;
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L); // a host's signal handlers stay its own
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.connectSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.transferSeconds);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    if (transfer.progress != nullptr && *transfer.progress) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &reportProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    }
    if (!limits.extraCaFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &limits.extraCaFile);
    }
}

void finish(CURL* easy, CURLcode code, const Transfer& transfer, const char* errorText) {
    HttpsGetResult& result = *transfer.result;
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.status = HttpsGetStatus::tooLarge;
        result.body.clear();
        return;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.status = HttpsGetStatus::cancelled;
        result.body.clear();
        return;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        // The first address was checked to be https: this was a redirect.
        result.status = HttpsGetStatus::insecureScheme;
        result.body.clear();
        return;
    }
    if (code != CURLE_OK) {
        result.status = HttpsGetStatus::transportError;
        result.message = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        result.body.clear();
        return;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    result.status = result.httpStatus == 200 ? HttpsGetStatus::body : HttpsGetStatus::httpStatus;
    if (result.status != HttpsGetStatus::body) result.body.clear();
}

} // namespace

ParsedUrl parseUrl(const std::string& url) {
    initialiseCurlOnce();
    ParsedUrl parsed;
    const UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return parsed;
    const bool hasScheme = namesScheme(url);
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (hasScheme ? 0U : CURLU_DEFAULT_SCHEME);
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return parsed;
    parsed.valid = true;
    if (!hasScheme) return parsed;
    parsed.scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    for (char& c : parsed.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parsed.text = urlPart(handle.get(), CURLUPART_URL);
    return parsed;
}

HttpsGetResult httpsGet(const std::string& url, const HttpsGetLimits& limits,
                        const HttpsGetProgress& progress) {
    initialiseCurlOnce();
    HttpsGetResult result;
    const UrlHandle handle(curl_url(), &curl_url_cleanup);
    const EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    if (!handle || !easy ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        result.message = "cannot start the download";
        return result;
    }
    if (urlPart(handle.get(), CURLUPART_SCHEME) != "https") {
        result.status = HttpsGetStatus::insecureScheme;
        return result;
    }
    // No credentials leave this machine: a user name or password written
    // into the address is dropped before the request is made.
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    Transfer transfer{&limits, &result, &progress};
    char errorText[CURL_ERROR_SIZE] = {};
    configure(easy.get(), handle.get(), transfer, errorText);
    const CURLcode code = curl_easy_perform(easy.get());
    finish(easy.get(), code, transfer, errorText);
    return result;
}

} // namespace velto::platform
