// libcurl, loaded when a fleet is first asked rather than at every start:
// it brings TLS, Kerberos and LDAP with it, a quarter of the monitor's
// memory and a good part of its start, which a monitor of local disks
// never uses. The calls the prometheus back-end makes are defined here and
// forwarded to the library once it is loaded; without it they fail as
// libcurl's own calls fail, and the back-end says so.
// the calls are defined here as functions, not as libcurl's checking macros
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

void* Library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL); });
    return handle;
}

template <class F>
F Find(const char* name) {
    void* lib = Library();
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// Each call's target, found once.
#define CURL_TARGET(name) \
    static const auto target = Find<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    CURL_TARGET(curl_global_init);
    return target ? target(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    CURL_TARGET(curl_easy_init);
    return target ? target() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    CURL_TARGET(curl_easy_cleanup);
    if (target) target(curl);
}

// The argument's type follows from the option's number, as in libcurl.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    CURL_TARGET(curl_easy_setopt);
    if (!target) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = target(curl, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = target(curl, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = target(curl, option, va_arg(ap, void (*)(void)));
    else if (option < CURLOPTTYPE_BLOB) rc = target(curl, option, va_arg(ap, curl_off_t));
    else rc = target(curl, option, va_arg(ap, void*));
    va_end(ap);
    return rc;
}

// Every piece of information is given back through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    CURL_TARGET(curl_easy_getinfo);
    if (!target) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return target(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    CURL_TARGET(curl_easy_strerror);
    return target ? target(code) : "libcurl.so.4 cannot be loaded";
}

char* curl_easy_escape(CURL* curl, const char* string, int length) {
    CURL_TARGET(curl_easy_escape);
    return target ? target(curl, string, length) : nullptr;
}

void curl_free(void* p) {
    CURL_TARGET(curl_free);
    if (target) target(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    CURL_TARGET(curl_slist_append);
    return target ? target(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    CURL_TARGET(curl_slist_free_all);
    if (target) target(list);
}

CURLM* curl_multi_init(void) {
    CURL_TARGET(curl_multi_init);
    return target ? target() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    CURL_TARGET(curl_multi_cleanup);
    return target ? target(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    CURL_TARGET(curl_multi_add_handle);
    return target ? target(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    CURL_TARGET(curl_multi_remove_handle);
    return target ? target(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    CURL_TARGET(curl_multi_perform);
    return target ? target(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int n, int timeoutMs, int* ret) {
    CURL_TARGET(curl_multi_poll);
    return target ? target(multi, extra, n, timeoutMs, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    CURL_TARGET(curl_multi_wakeup);
    return target ? target(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    CURL_TARGET(curl_multi_info_read);
    if (left) *left = 0;
    return target ? target(multi, left) : nullptr;
}

CURLU* curl_url(void) {
    CURL_TARGET(curl_url);
    return target ? target() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    CURL_TARGET(curl_url_cleanup);
    if (target) target(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
    CURL_TARGET(curl_url_get);
    return target ? target(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    CURL_TARGET(curl_url_set);
    return target ? target(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    CURL_TARGET(curl_url_strerror);
    return target ? target(code) : "libcurl.so.4 cannot be loaded";
}

}  // extern "C"
