/*
 * Prints raw jobs through CUPS, keeping one connection and one job per opened printer. A printer
 * is opened, start_doc creates the job and stores its number, the first write opens the document
 * on the same connection, later writes stream into it, and end_doc finishes it or cancels a job
 * that got no data. These steps need that order, since each relies on what the one before left in
 * the CupsPrinter. Where a step records its failure, the code goes into a variable of the calling
 * thread, which last_error reads back.
 */
#include "platform/cups/cups_spool.h"

#include <memory>

#include <cups/cups.h>

namespace tillvane {

namespace {

// One value per thread, so last_error must be asked on the thread whose call failed. A later
// success does not reset it.
thread_local unsigned long t_last_error = 0;

// Keeps the scheduler's code of the call that just failed; a failure that
// left none (a broken connection) counts as an internal error.
void remember_failure() {
    ipp_status_t status = cupsLastError();
    // Success codes run from 0 to 7 (IPP_STATUS_OK_EVENTS_COMPLETE), so a failed call that left
    // status 0 is stored as IPP_STATUS_ERROR_INTERNAL, 0x0500, and a recorded failure never reads
    // as success.
    t_last_error = status <= IPP_STATUS_OK_EVENTS_COMPLETE ? IPP_STATUS_ERROR_INTERNAL : status;
}

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// What a SpoolPrinter handle really points to. It owns its connection and closes it when deleted,
// on the early returns of open_printer too.
struct CupsPrinter : SpoolPrinter {
    http_t* http = nullptr;
    std::string name;
    std::string uri;
    std::string title;
    int job_id = 0;
    // True from the first successful cupsStartDocument until end_doc; it decides whether end_doc
    // finishes or cancels the job.
    bool document_open = false;
    ~CupsPrinter() override {
        if (http) httpClose(http);
    }
};

// The cast is unchecked: the handle must come from open_printer and not be closed yet.
CupsPrinter& as_cups(SpoolPrinter* printer) { return *static_cast<CupsPrinter*>(printer); }

// The caller must pass the result to cupsDoRequest, which frees the request whether or not it
// succeeds; so only responses are held in Ipp.
ipp_t* new_request(ipp_op_t op, const std::string& uri) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

}  // namespace

std::optional<std::vector<std::string>> CupsSpool::list_printers() {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    Ipp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    // A scheduler without queues answers "not found".
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};
    if (!response || !succeeded(ippGetStatusCode(response.get()))) {
        remember_failure();
        return std::nullopt;
    }
    // One response describes all queues, each with its own printer-name attribute, so the search
    // continues from the last match until none is left.
    std::vector<std::string> names;
    for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); a;
         a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME))
        if (const char* name = ippGetString(a, 0, nullptr)) names.emplace_back(name);
    return names;
}

SpoolPrinter* CupsSpool::open_printer(const std::string& name) {
    // An empty name must not fall back to the default queue.
    if (name.empty()) return nullptr;
    auto printer = std::make_unique<CupsPrinter>();
    // Waits at most 30000 ms for the connection.
    printer->http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!printer->http) return nullptr;
    printer->name = name;
    char uri[HTTP_MAX_URI];
    // The name is percent-encoded into the path: "Till 1" becomes /printers/Till%201.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.c_str());
    printer->uri = uri;

    // The connection alone does not prove that the queue exists; asking for one small attribute
    // does.
    ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, printer->uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(printer->http, request, "/"));
    if (!response || !succeeded(ippGetStatusCode(response.get()))) return nullptr;
    // Ownership passes to the caller, who gives it back through close_printer.
    return printer.release();
}

bool CupsSpool::start_doc(SpoolPrinter* handle, const std::string& title) {
    CupsPrinter& p = as_cups(handle);
    ipp_t* request = new_request(IPP_OP_CREATE_JOB, p.uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    Ipp response(cupsDoRequest(p.http, request, "/"));
    ipp_attribute_t* id = response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    if (!response || !succeeded(ippGetStatusCode(response.get())) || !id) {
        remember_failure();
        return false;
    }
    // Both cupsStartDocument and a later cancel need this number to find the job.
    p.job_id = ippGetInteger(id, 0);
    p.title = title;
    return true;
}

// A raw job has no pages of its own.
bool CupsSpool::start_page(SpoolPrinter*) { return true; }
bool CupsSpool::end_page(SpoolPrinter*) { return true; }

std::optional<std::size_t> CupsSpool::write(SpoolPrinter* handle, const std::uint8_t* data, std::size_t size) {
    CupsPrinter& p = as_cups(handle);
    // The document is sent when its first bytes arrive: the scheduler refuses
    // a document without data.
    if (!p.document_open) {
        // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means the
        // scheduler is ready for data.
        if (cupsStartDocument(p.http, p.name.c_str(), p.job_id, p.title.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            remember_failure();
            return std::nullopt;
        }
        p.document_open = true;
    }
    if (cupsWriteRequestData(p.http, reinterpret_cast<const char*>(data), size) != HTTP_STATUS_CONTINUE) {
        remember_failure();
        return std::nullopt;
    }
    return size;
}

bool CupsSpool::end_doc(SpoolPrinter* handle) {
    CupsPrinter& p = as_cups(handle);
    if (p.document_open) {
        // Cleared before the outcome is known, so a failed finish leaves no document marked open.
        p.document_open = false;
        if (!succeeded(cupsFinishDocument(p.http, p.name.c_str()))) {
            remember_failure();
            return false;
        }
        return true;
    }
    // A job that got no data is withdrawn: that ends it without printing.
    ipp_t* request = new_request(IPP_OP_CANCEL_JOB, p.uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", p.job_id);
    Ipp response(cupsDoRequest(p.http, request, "/"));
    if (!response || !succeeded(ippGetStatusCode(response.get()))) {
        remember_failure();
        return false;
    }
    return true;
}

void CupsSpool::close_printer(SpoolPrinter* handle) { delete static_cast<CupsPrinter*>(handle); }

unsigned long CupsSpool::last_error() { return t_last_error; }

std::unique_ptr<PrintSpool> make_system_spool() { return std::make_unique<CupsSpool>(); }

}  // namespace tillvane
