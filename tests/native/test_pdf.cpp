// The PDF loader's own rules, on scripted pages: joining, failed pages, file names, and the
// conversion of the reader's UTF-16 text.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loader/pdf.hpp"
#include "loader/pdf_reader.hpp"

using namespace slivr;

namespace {

// Pages with fixed texts; nullopt stands for a page the reader cannot extract.
class ScriptedPages final : public PdfPages {
public:
    // Pages are stored in page order, and page_text takes the one-based page number the loader
    // uses, so page 1 reads pages_[0].
    explicit ScriptedPages(std::vector<std::optional<std::string>> pages) : pages_(std::move(pages)) {}
    std::uint32_t page_count() const override { return static_cast<std::uint32_t>(pages_.size()); }
    // The number must run from 1 to page_count(): number 0 wraps to the largest uint32 value, and
    // at() then throws std::out_of_range.
    Result<std::string> page_text(std::uint32_t number) const override {
        const auto& page = pages_.at(number - 1);
        // A nullopt page becomes a document_parse error that names the page, the same form of
        // failure the loader must absorb for a page the reader cannot extract.
        if (!page) return fail(SlivrError::document_parse("page " + std::to_string(number) + " is broken"));
        return *page;
    }

private:
    std::vector<std::optional<std::string>> pages_;
};

// Each 16-bit unit is written low byte first, so U+00E9 becomes the bytes E9 00 and U+65E5 becomes
// E5 65; surrogates are written as the literal already split them, unpaired ones included.
std::string utf16le(std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// Passes the bytes as an unsigned char span with its byte count, so an odd count can be tested as
// well as whole units.
std::string convert(std::u16string_view units) {
    const std::string bytes = utf16le(units);
    return page_text_from_utf16le({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

}  // namespace

TEST(ExtractAllText, JoinsPagesWithOneNewline) {
    struct Case {
        std::vector<std::optional<std::string>> pages;
        std::string expected;
    };
    // The cases show the joining rule: before each page that was read, a newline is added only
    // when the text so far is non-empty and does not already end in one, and failed pages are
    // skipped entirely; so {"", "A", "", "B", ""} gives "A\nB\n", because the last empty page
    // still adds the newline, while {nullopt, "A", nullopt} gives just "A".
    const std::vector<Case> cases = {
        {{"A", "B\n", "C"}, "A\nB\nC"},
        {{"A", std::nullopt, "C"}, "A\nC"},
        {{std::nullopt, "A", std::nullopt}, "A"},
        {{"", "A", "", "B", ""}, "A\nB\n"},
        {{"A\n\n", "B"}, "A\n\nB"},
        {{"  A  ", "  B"}, "  A  \n  B"},
        {{}, ""},
        {{"", ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_all_text(ScriptedPages(c.pages)), c.expected);
}

TEST(ExtractPages, OneDocumentPerPageWithFailedPagesEmpty) {
    // Every page yields a document, even a failed one, whose content is then empty; texts that
    // were read are kept as they are, spaces and trailing newline included.
    const ScriptedPages pdf({"A ", std::nullopt, "", "C\n"});
    const Documents docs = extract_pages(pdf, "dir/x.pdf", "x.pdf");
    ASSERT_EQ(docs.size(), 4u);
    const std::vector<std::string> contents = {"A ", "", "", "C\n"};
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(docs[i].content, contents[i]);
        // page_number counts from 1, and total_pages counts every page, failed ones too; source
        // and file_name are stored as they were passed.
        Metadata expected;
        expected.set("page_number", i + 1);
        expected.set("total_pages", 4u);
        expected.set("source", "dir/x.pdf");
        expected.set("file_name", "x.pdf");
        EXPECT_EQ(docs[i].metadata, expected);
    }
    // Without a source or file name the metadata holds only the two page keys, with no empty
    // entries for the missing ones.
    const Documents bare = extract_pages(pdf, std::nullopt, std::nullopt);
    ASSERT_EQ(bare.size(), 4u);
    EXPECT_EQ(bare[1].metadata.size(), 2u);
    EXPECT_FALSE(bare[1].metadata.contains("source"));
    EXPECT_TRUE(extract_pages(ScriptedPages({}), "a.pdf", "a.pdf").empty());
}

TEST(FileName, LastOrdinaryComponent) {
    // Trailing slashes, doubled slashes and "." components are ignored; a path whose last
    // component is "..", or that has no component left, gives nullopt, and "dir/.." does not climb
    // to "dir". "..." and ".hidden" are ordinary names, and multi-byte names keep their bytes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"dir/report.pdf", "report.pdf"},
        {"/abs/dir/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"dir/sub/", "sub"},
        {"dir//sub//", "sub"},
        {"dir/sub/.", "sub"},
        {"dir/./sub", "sub"},
        {"./report.pdf", "report.pdf"},
        {"dir/..", std::nullopt},
        {"..", std::nullopt},
        {"../", std::nullopt},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"/.", std::nullopt},
        {"", std::nullopt},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"dir/r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const auto& [path, expected] : cases) {
        const auto got = file_name_of(path);
        // The result is turned into an optional string before comparing, so an empty name and no
        // name stay different.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, expected) << "path: " << path;
    }
}

TEST(PageText, Utf16ToUtf8) {
    EXPECT_EQ(convert(u"plain"), "plain");
    // U+00E9 needs two bytes (C3 A9), and U+65E5 needs three (E6 97 A5).
    EXPECT_EQ(convert(u"caf\u00e9 \u65e5\u672c"), "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
    // U+1F642 arrives as the units D83D DE42, and these must join into one four-byte sequence, not
    // two three-byte ones.
    EXPECT_EQ(convert(u"\U0001F642!"), "\xF0\x9F\x99\x82!");  // a surrogate pair
    // The lowest and highest code points above the 16-bit range test both ends of surrogate
    // decoding.
    EXPECT_EQ(convert(u"\U00010000\U0010FFFF"), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    // Unpaired surrogates: high at the end, high before a non-surrogate, a lone low.
    EXPECT_EQ(convert(std::u16string(u"a") + char16_t(0xD83D)), "a\xEF\xBF\xBD");
    // An unpaired high surrogate becomes U+FFFD (EF BF BD), and the unit after it is still
    // converted, not swallowed.
    EXPECT_EQ(convert(std::u16string(1, char16_t(0xD83D)) + u"b"), "\xEF\xBF\xBD" "b");
    EXPECT_EQ(convert(std::u16string(1, char16_t(0xDE42)) + u"c"), "\xEF\xBF\xBD" "c");
    // Two high surrogates in a row are each replaced on their own; the first is never paired with
    // the second.
    EXPECT_EQ(convert(std::u16string(2, char16_t(0xD83D))), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(convert(u""), "");
}

TEST(PageText, LineEndsAndHyphenMarker) {
    // CR LF, a lone CR and a lone LF each become one LF.
    EXPECT_EQ(convert(u"a\r\nb\rc\nd\r\n"), "a\nb\nc\nd\n");
    // Read in order, this is a lone CR, then CR LF counted as a single break, then LF: three
    // newlines.
    EXPECT_EQ(convert(u"\r\r\n\n"), "\n\n\n");
    // U+FFFE is dropped without a trace, joining the two halves of the word.
    EXPECT_EQ(convert(u"expres\uFFFEsions"), "expressions");
    // Other noncharacters pass through as ordinary code points.
    EXPECT_EQ(convert(u"\uFFFF\uFEFF"), "\xEF\xBF\xBF\xEF\xBB\xBF");  // other noncharacters kept
    // An odd trailing byte is not half a unit of text.
    const std::string bytes = utf16le(u"ab") + "x";
    // The odd last byte is ignored, and the two whole units before it are kept.
    EXPECT_EQ(page_text_from_utf16le({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}), "ab");
}

TEST(PdfReader, UnavailableLibraryIsAParseError) {
    // Whether a reader is loaded is a state of the whole process, so the failure cases can only be
    // seen before any load has succeeded.
    if (pdf_reader_loaded()) GTEST_SKIP() << "a reader library is already loaded in this process";
    // An empty list of candidates gives the not-found message, with the error kind's prefix, word
    // for word.
    const auto missing = load_pdf_reader({});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Document parse error: the PDF reader library was not found: install the pypdfium2 package");

    // A candidate that cannot be opened is still a DocumentParse error, and its detail names the
    // path that was tried.
    const std::vector<std::string> bad = {"/nonexistent/libpdfium.so"};
    const auto unloadable = load_pdf_reader(bad);
    ASSERT_FALSE(unloadable);
    EXPECT_EQ(unloadable.error().kind(), SlivrError::Kind::DocumentParse);
    EXPECT_NE(unloadable.error().detail().find("/nonexistent/libpdfium.so"), std::string::npos);

    // A real shared library that is not the reader (candidates are paths, not library names).
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libm, nullptr);
    link_map* map = nullptr;
    // The link map gives l_name, the full path the loader resolved for libm, because
    // load_pdf_reader takes file paths, not library names.
    ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &map), 0);
    const std::vector<std::string> wrong = {map->l_name};
    // Only this test's handle is closed; load_pdf_reader opens the file again through its own
    // handle.
    dlclose(libm);
    const auto lacking = load_pdf_reader(wrong);
    ASSERT_FALSE(lacking);
    EXPECT_NE(lacking.error().detail().find("lacks the function FPDF_InitLibraryWithConfig"), std::string::npos);
    // Failed attempts, including one that opened a real library, leave no reader loaded.
    EXPECT_FALSE(pdf_reader_loaded());

    // With no reader loaded, opening fails as a parse error even on bytes that begin with a PDF
    // header.
    const auto open = open_pdf_memory("%PDF-1.7");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().kind(), SlivrError::Kind::DocumentParse);
    EXPECT_FALSE(PDFLoader().load_from_file("x.pdf"));
}

namespace {

// A temporary file holding `pieces` at the given offsets, the rest holes (or zeros).
using Pieces = std::vector<std::pair<off_t, std::string>>;

// An unnamed temporary file: the name is removed right after creation, so the data is reached only
// through fd_, and it disappears when the destructor closes the descriptor.
class SparseFile {
public:
    SparseFile(const Pieces& pieces, off_t size) {
        char name[] = "/tmp/slivr_sparse_XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        // Pieces are written at their offsets, and the gaps between them are left unwritten, so
        // they read as zeros.
        for (const auto& [offset, bytes] : pieces)
            EXPECT_EQ(pwrite(fd_, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        // ftruncate sets the final length without writing data, so the multi-gigabyte cases take
        // little disk space where the file system keeps holes.
        EXPECT_EQ(ftruncate(fd_, size), 0);
    }
    // Copying is deleted so the descriptor is closed only once.
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;
    ~SparseFile() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

TEST(PdfReader, ObjectKeywordInBytes) {
    EXPECT_TRUE(may_hold_pdf_objects("%PDF-1.7\n1 0 obj\n<< >>\nendobj\n"));
    EXPECT_TRUE(may_hold_pdf_objects("obj"));
    EXPECT_FALSE(may_hold_pdf_objects(""));
    EXPECT_FALSE(may_hold_pdf_objects("%PDF-1.4\n"));
    // Only the exact lowercase bytes "obj" count; a space inside them or upper case does not.
    EXPECT_FALSE(may_hold_pdf_objects("%PDF-1.4\n1 0 ob j 1 0 OBJ"));
    // A mebibyte of zero bytes holds no keyword.
    EXPECT_FALSE(may_hold_pdf_objects(std::string(1 << 20, '\0')));
}

TEST(PdfReader, ObjectKeywordInFiles) {
    constexpr off_t kGiB = off_t{1} << 30;
    constexpr off_t kBlock = 1 << 16;  // the reading block of file_may_hold_pdf_objects
    std::string near_misses;
    while (near_misses.size() < 3 * kBlock) near_misses += "ob j OBJ bj o";
    struct Case {
        const char* what;
        Pieces pieces;
        off_t size;
        bool expected;
    };
    // The keyword must be found whether it lies past a gigabyte of holes, in the file's last three
    // bytes, or split across a block boundary (at kBlock - 2, "ob" ends one block and "j" starts
    // the next); "ob" and "j" a gigabyte apart do not make a match.
    const std::vector<Case> cases = {
        {"header then a hole", {{0, "%PDF-1.4\n"}}, 4 * kGiB, false},
        {"empty", {}, 0, false},
        {"header and an object", {{0, "%PDF-1.4\n1 0 obj"}}, 100, true},
        {"an object after a hole", {{0, "%PDF-1.4\n"}, {kGiB, "1 0 obj"}}, 2 * kGiB, true},
        {"an object at the very end", {{0, "%PDF-1.4\n"}, {3 * kGiB, "obj"}}, 3 * kGiB + 3, true},
        {"the keyword across two blocks", {{0, "%PDF-1.4\n"}, {kBlock - 2, "obj"}}, 2 * kBlock, true},
        {"the keyword across two blocks, later", {{5 * kBlock - 1, "obj"}}, 6 * kBlock, true},
        {"the keyword split by a hole", {{0, "ob"}, {kGiB, "j"}}, kGiB + 1, false},
        {"near misses only", {{0, near_misses}}, static_cast<off_t>(near_misses.size()), false},
    };
    for (const Case& c : cases) {
        // Each case gets its own file, which is closed when the iteration ends.
        const SparseFile file(c.pieces, c.size);
        EXPECT_EQ(file_may_hold_pdf_objects(file.fd()), c.expected) << c.what;
    }
}
