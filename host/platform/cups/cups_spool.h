#pragma once
#include "platform/print_spool.h"

namespace tillvane {

// The print system of Linux and other Unix desktops: the CUPS scheduler named
// by the user's client settings (CUPS_SERVER, client.conf, else the local
// one). Jobs are sent as raw documents, which the queue passes on untouched;
// error codes are IPP status codes.
class CupsSpool : public PrintSpool {
public:
    std::optional<std::vector<std::string>> list_printers() override;
    SpoolPrinter* open_printer(const std::string& name) override;
    bool start_doc(SpoolPrinter* printer, const std::string& title) override;
    bool start_page(SpoolPrinter* printer) override;
    std::optional<std::size_t> write(SpoolPrinter* printer, const std::uint8_t* data, std::size_t size) override;
    bool end_page(SpoolPrinter* printer) override;
    bool end_doc(SpoolPrinter* printer) override;
    void close_printer(SpoolPrinter* printer) override;
    unsigned long last_error() override;
};

}  // namespace tillvane
