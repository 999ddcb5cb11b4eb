/*
 * Answers the page's two printer commands through host.spool: listing the queues, and sending one
 * Base64 text as a raw document. Spool failures become Failure messages, most of them carrying
 * last_error(), which must be read before another spool call can replace it.
 */
#include <algorithm>
#include <string>

#include "commands.h"
#include "failure.h"
#include "print/base64.h"
#include "platform/print_spool.h"

namespace tillvane {

namespace {

// `text` must end in an open "(error ", since only the number and ").” are added.
std::string with_code(const char* text, unsigned long code) {
    return text + std::to_string(code) + ").";
}

}  // namespace

json printers(Host& host) {
    std::optional<std::vector<std::string>> names = host.spool.list_printers();
    // Only a failed listing throws; a computer without printers answers an empty array.
    if (!names) throw Failure(with_code("The print system could not list the printers (error ", host.spool.last_error()));
    return *names;
}

json print_raw(Host& host, const std::string& printer, const std::string& title, const std::string& base64) {
    // A bad text opens nothing.
    const std::string bytes = decode_base64(base64);
    PrintSpool& spool = host.spool;

    SpoolPrinter* handle = spool.open_printer(printer);
    if (!handle) throw Failure("The printer \"" + printer + "\" was not found.");
    // From here on the printer is closed on every path, as the last call.
    struct Closer {
        PrintSpool& spool;
        SpoolPrinter* handle;
        ~Closer() { spool.close_printer(handle); }
    } closer{spool, handle};

    // The message is built before unwinding runs ~Closer, so the code is read ahead of
    // close_printer.
    if (!spool.start_doc(handle, title))
        throw Failure(with_code("The printer did not accept the bill (error ", spool.last_error()));
    spool.start_page(handle);

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        std::optional<std::size_t> written = spool.write(handle, data + done, left);
        if (!written || *written == 0) {
            // The code first: ending the document may overwrite it.
            const unsigned long code = spool.last_error();
            spool.end_doc(handle);
            throw Failure(with_code("Printing stopped before the bill was complete (error ", code));
        }
        // A spool may take part of the data: of 10 bytes it takes 4, and the next round offers 6.
        // The min keeps `done` within the size even if more is reported than was offered.
        done += std::min(*written, left);
    }
    spool.end_page(handle);
    if (!spool.end_doc(handle)) throw Failure(with_code("Printing did not finish (error ", spool.last_error()));
    return nullptr;
}

}  // namespace tillvane
