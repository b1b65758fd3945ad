// Module tidewell.pyramid: the console demo that prints text pyramids.
//
// Seven printers each print one shape of `rows` rows to standard output
// through the interpreter's `print`: an empty line and an English header,
// a Chinese header, then one line per row (its indentation written first
// without a line end, then the body).  `main()` prints all seven with 5 rows
// between a banner and a closing line.
#include "tw/glue.hpp"

#include <string>

using namespace tw::literals;
using tw::Ref;

namespace {

struct RowsArgs : tw::Params {
    tw::Arg rows{"rows"};
};

PyObject *builtin_print() {
    static PyObject *const builtins = PyEval_GetBuiltins();
    return tw::global(builtins, "print"_n);
}

void say(std::string_view line) { tw::call(builtin_print(), tw::str(line)); }

// One row: the indentation without a line end, then the body.
void row(long long indent, const std::string &body) {
    Ref spaces = tw::str(std::string(indent > 0 ? static_cast<std::size_t>(indent) : 0, ' '));
    tw::call_kw(builtin_print(), {spaces}, {{"end"_n, ""_n}});
    say(body);
}

// The headers, then range(start, stop, step) of the row counter as
// range() takes `rows` (so a value that is not an integer fails there).
template <class Body>
void shape(const char *english, const char *chinese, tw::Handle rows, long long from_offset, long long to_offset,
           Body &&body) {
    say(english);
    say(chinese);
    Ref n = Ref::borrow(rows);
    Ref range = tw::call(reinterpret_cast<PyObject *>(&PyRange_Type), n);  // TypeError for 2.5
    const long long count = PyLong_AsLongLong(n);
    if (count == -1 && PyErr_Occurred()) tw::throw_error();
    (void)range;
    for (long long i = from_offset; i < count + to_offset; ++i) body(count, i);
}

std::string repeat(const char *s, long long n) {
    std::string out;
    for (long long k = 0; k < n; ++k) out += s;
    return out;
}

Ref basic(PyObject *, RowsArgs &a) {
    shape("\n1. Basic Pyramid:", "1. 基本金字塔：", a.rows, 1, 1,
          [](long long n, long long i) { row(n - i, repeat("*", 2 * i - 1)); });
    return tw::none();
}

Ref reverse(PyObject *, RowsArgs &a) {
    shape("\n2. Reverse Pyramid:", "2. 倒金字塔：", a.rows, 1, 1, [](long long n, long long k) {
        const long long i = n + 1 - k;
        row(n - i, repeat("*", 2 * i - 1));
    });
    return tw::none();
}

Ref number(PyObject *, RowsArgs &a) {
    shape("\n3. Number Pyramid:", "3. 数字金字塔：", a.rows, 1, 1, [](long long n, long long i) {
        std::string body;
        for (long long j = 1; j <= i; ++j) body += std::to_string(j);
        for (long long j = i - 1; j >= 1; --j) body += std::to_string(j);
        row(n - i, body);
    });
    return tw::none();
}

Ref letter(PyObject *, RowsArgs &a) {
    shape("\n4. Letter Pyramid:", "4. 字母金字塔：", a.rows, 0, 0, [](long long n, long long i) {
        Ref body = tw::str("");
        auto add = [&](long long j) {
            Ref c = tw::steal(PyUnicode_FromOrdinal(static_cast<int>(65 + j)));
            body = tw::steal(PyUnicode_Concat(body, c));
        };
        for (long long j = 0; j <= i; ++j) add(j);
        for (long long j = i - 1; j >= 0; --j) add(j);
        row(n - i - 1, std::string(tw::utf8(body)));
    });
    return tw::none();
}

Ref hollow(PyObject *, RowsArgs &a) {
    shape("\n5. Hollow Pyramid:", "5. 空心金字塔：", a.rows, 0, 0, [](long long n, long long i) {
        std::string body;
        for (long long j = 0; j <= 2 * i; ++j) body += (j == 0 || j == 2 * i || i == n - 1) ? '*' : ' ';
        row(n - i - 1, body);
    });
    return tw::none();
}

Ref diamond(PyObject *, RowsArgs &a) {
    // i runs 0 .. rows-1, then rows-2 down to 0: 2*rows-1 lines.
    shape("\n6. Diamond (Double Pyramid):", "6. 菱形（双金字塔）：", a.rows, 0, 0,
          [](long long n, long long i) { row(n - i - 1, repeat("*", 2 * i + 1)); });
    const long long n = PyLong_AsLongLong(a.rows);
    for (long long i = n - 2; i >= 0; --i) row(n - i - 1, repeat("*", 2 * i + 1));
    return tw::none();
}

Ref even(PyObject *, RowsArgs &a) {
    shape("\n7. Even Rows Pyramid:", "7. 偶数行金字塔：", a.rows, 1, 1,
          [](long long n, long long i) { row(n - i, repeat("*", 2 * i)); });
    return tw::none();
}

Ref main_(PyObject *fn, tw::NoArgs &) {
    say("Print various forms of pyramids");
    say("多种形式的金字塔打印");
    say(std::string(50, '='));
    Ref five = tw::integer(5);
    for (PyObject *name :
         {"print_basic_pyramid"_n, "print_reverse_pyramid"_n, "print_number_pyramid"_n, "print_letter_pyramid"_n,
          "print_hollow_pyramid"_n, "print_diamond"_n, "print_even_pyramid"_n})
        tw::call(tw::fn_global(fn, name), five);
    say("\n" + std::string(50, '='));
    say("所有金字塔打印完成！");
    return tw::none();
}

}  // namespace

TW_MODULE(pyramid, m) {
    tw::set_global(m, "__doc__",
                   tw::str("Print pyramids in several forms (console demo).\n"
                           "多种形式的金字塔打印。\n\n"
                           "Shapes: basic, reverse, number, letter, hollow, diamond (double pyramid),\n"
                           "even rows.  main() prints all seven with 5 rows."));
    const tw::FnDef functions[] = {
        tw::fn<basic>("print_basic_pyramid", "Print a basic pyramid of stars.\n打印基本金字塔。"),
        tw::fn<reverse>("print_reverse_pyramid", "Print an inverted pyramid of stars.\n打印倒金字塔。"),
        tw::fn<number>("print_number_pyramid", "Print a pyramid of digits.\n打印数字金字塔。"),
        tw::fn<letter>("print_letter_pyramid", "Print a pyramid of letters.\n打印字母金字塔。"),
        tw::fn<hollow>("print_hollow_pyramid", "Print the outline of a pyramid.\n打印空心金字塔。"),
        tw::fn<diamond>("print_diamond", "Print a diamond (a double pyramid).\n打印菱形（双金字塔）。"),
        tw::fn<even>("print_even_pyramid", "Print a pyramid with an even number of stars per row.\n打印偶数行金字塔。"),
        tw::fn<main_>("main", "Print all seven pyramids with 5 rows.\n打印全部七种金字塔（5 行）。"),
    };
    tw::define(m, functions);
    Ref name = tw::getattr(m, "__name__"_n);
    if (PyUnicode_Check(name.get()) && tw::name_is(name, "__main__"_n)) tw::call(tw::getattr(m, "main"_n));
}
