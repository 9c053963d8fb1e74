#!/usr/bin/env python3
"""Plants known faults in copies of the readers and runs each fuzz target against its own.

    fuzz/planted_faults.py [--seconds 60] [--workers 4] [--runs 10] [TARGET...]

For each fault of the table below (a target, the fault's name, a source file and a text of
it replaced by another), a copy of the tree gets that one change, the target is built from
it (clang, ASan+UBSan, as campaigns build it) and run from its corpus for at most SECONDS.
A fault is caught when the target fails. Prints one line per fault (target, fault, caught,
runs until the failure, seconds) and, per target, how many of its faults were caught.
Nothing in the repository is changed: the copies, builds and logs live in a temporary folder
that is removed at the end (kept with --keep). Runs by hand, like a campaign: it takes a few
minutes and most of the machine's cores. Exits with 1 when a fault's text is not found (the
table is out of date) or a fault goes uncaught.
"""
import argparse
import concurrent.futures
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# (target, fault, file, text, replacement): the text must occur exactly once in the file.
FAULTS = [
    ("fuzz_json_store", "accepted leading zero", "src/store/json_reader.cpp",
     "  if (at_ != end_ && *at_ == '0') {\n    ++at_;\n  } else {\n    digits();\n  }", "  digits();"),
    ("fuzz_json_store", "wrong escape (\\b as \\f)", "src/store/json_reader.cpp",
     "case 'b':\n        out += '\\b';", "case 'b':\n        out += '\\f';"),
    ("fuzz_json_store", "dropped last byte of a string", "src/store/json_reader.h",
     "const std::string_view text(start, static_cast<std::size_t>(at_ - start));\n      ++at_;",
     "const std::string_view text(start, static_cast<std::size_t>(at_ - start) - (at_ > start));\n      ++at_;"),
    ("fuzz_json_store", "missed range cap on long integers", "src/store/json_reader.cpp",
     "text.size() > 308", "text.size() > 309"),
    ("fuzz_json_store", "-0 kept as written", "src/store/json_reader.cpp",
     'text == "-0" ? text.substr(1) : text', "text"),

    ("fuzz_multipart", "dropped last byte of a header value", "src/forms/multipart_header.cpp",
     "std::string value = parse::decode_utf8(value_);",
     "std::string value = parse::decode_utf8(std::string_view(value_).substr(0, value_.size() - !value_.empty()));"),
    ("fuzz_multipart", "header block limit off by one", "src/forms/multipart_header.cpp",
     "if (n > header_bytes_left_)", "if (n >= header_bytes_left_ && n > 0)"),
    ("fuzz_multipart", "missed parts cap", "src/forms/multipart_parser.cpp",
     "if (parts_ == limits_.parts)", "if (parts_ == limits_.parts + 1)"),
    ("fuzz_multipart", "header name not lower-cased", "src/forms/multipart_header.cpp",
     "name_.push_back(parse::ascii::lower(c));", "name_.push_back(c);"),
    ("fuzz_multipart", "delimiter search without fallback", "src/forms/multipart_parser.cpp",
     "fallback_[i] = k;", "fallback_[i] = 0;"),

    ("fuzz_media_type", "backslash kept in quoted value", "src/parse/media_type.cpp",
     "if (quoted[i] == U'\\\\') ++i;", "if (quoted[i] == U'\\\\') {}"),
    ("fuzz_media_type", "type not lower-cased", "src/parse/media_type.cpp",
     "m.type = ascii_lowered(s.last_match());", "m.type = to_utf8(s.last_match());"),
    ("fuzz_media_type", "parameter names compared with case", "src/parse/media_type.cpp",
     "    if (ascii::iequals(n, name)) {", "    if (n == name) {"),
    ("fuzz_media_type", "bare LF taken as a line break", "src/parse/parameters.cpp",
     'if (rest.substr(group).starts_with(U"\\r\\n")) group += 2;',
     'if (rest.substr(group).starts_with(U"\\n")) group += 1;'),

    ("fuzz_disposition", "backslash pairs with any character", "src/forms/disposition.cpp",
     "if (c == U'\\\\' && i + 1 < rest.size() && is_ctl(rest[i + 1]) && !is_line_terminator(rest[i + 1])) {",
     "if (c == U'\\\\' && i + 1 < rest.size()) {"),
    ("fuzz_disposition", "repeated parameter keeps the first value", "src/forms/disposition.cpp",
     "same->second = std::move(value);", "(void)same;"),
    ("fuzz_disposition", "backslash kept in the value", "src/forms/disposition.cpp",
     "!is_line_terminator(inner[i + 1])) ++i;", "!is_line_terminator(inner[i + 1])) {}"),

    ("fuzz_http_date", "hour 24 accepted", "src/parse/http_date.cpp",
     "if (f.hours >= 24)", "if (f.hours > 24)"),
    ("fuzz_http_date", "RFC 850 years in the wrong century", "src/parse/http_date.cpp",
     "f.year = 1900 + read_number(s, 2);", "f.year = 2000 + read_number(s, 2);"),
    ("fuzz_http_date", "asctime day of one digit refused", "src/parse/http_date.cpp",
     'f.day = s.scan(U" ") ? read_number(s, 1) : read_number(s, 2);',
     'f.day = s.scan(U" ") ? read_number(s, 2) : read_number(s, 2);'),
    ("fuzz_http_date", "fast path takes minute 60", "src/parse/http_date.cpp",
     "minutes < 0 || minutes >= 60", "minutes < 0 || minutes > 60"),

    ("fuzz_value_decoding", "a name missing from the table", "src/forms/value_decoding.cpp",
     '    {"ibm819", text_encoding::latin1},\n', ""),
    ("fuzz_value_decoding", "names compared with case", "src/forms/value_decoding.cpp",
     "if (parse::ascii::iequals(known, name)) return encoding;", "if (known == name) return encoding;"),
    ("fuzz_value_decoding", "a name of the wrong charset", "src/forms/value_decoding.cpp",
     '{"cp367", text_encoding::ascii},', '{"cp367", text_encoding::latin1},'),

    ("fuzz_request_forming", "method cut short", "src/http/request_forming.cpp",
     "req.method = raw.method;", "req.method = raw.method.substr(0, 7);"),
    ("fuzz_request_forming", "empty method taken", "src/http/request_forming.cpp",
     'if (req.method.empty()) fail_bad_request("The request method is empty");', ""),

    ("fuzz_request_reader", "dropped last byte of a field value", "src/http/request_reader.cpp",
     "const std::string_view value_text(value.data(), value.size());",
     "const std::string_view value_text(value.data(), value.size() - !value.empty());"),
    ("fuzz_request_reader", "Host kept from the request before", "src/http/request_reader.cpp",
     "  head_.has_host = false;\n", ""),
    ("fuzz_request_reader", "Transfer-Encoding kept from the request before", "src/http/request_reader.cpp",
     "  head_.transfer_encoding.reset();\n", ""),

    ("fuzz_request_framing", "chunked twice accepted", "src/http/request_framing.cpp",
     "return chunked == 1 && last_is_chunked;", "return chunked >= 1 && last_is_chunked;"),
    ("fuzz_request_framing", "HTTP/1.0 framed by Transfer-Encoding", "src/http/request_framing.cpp",
     "if (version < 11) return false;", "if (version < 10) return false;"),
    ("fuzz_request_framing", "empty element counted", "src/http/request_framing.cpp",
     "    if (coding.empty()) continue;\n", ""),
    ("fuzz_request_framing", "white space not trimmed", "src/http/request_framing.cpp",
     "ascii::trim_ows(rest.substr(0, comma))", "rest.substr(0, comma)"),

    ("fuzz_field_reader", "value limit off by one", "src/forms/field_reader.cpp",
     "if (parser_.content().size() > limits_.value_bytes - field->content.size())",
     "if (parser_.content().size() >= limits_.value_bytes - field->content.size())"),
    ("fuzz_field_reader", "missed value cap", "src/forms/field_reader.cpp",
     "            throw form_too_large(form_too_large::limit::value, limits_);\n", ""),
    ("fuzz_field_reader", "content-type dropped", "src/forms/field_reader.cpp",
     "type == headers.end() ? std::nullopt : std::optional(type->second)", "std::optional<std::string>()"),
    ("fuzz_field_reader", "failure not kept", "src/forms/field_reader.cpp",
     "  failure_.rethrow_if_kept();\n", ""),

    ("fuzz_user_store", "added name not remembered", "src/store/compact_document.cpp",
     "  root_names_.insert(text_, {start, text_.size() - 1 - start});\n", ""),
    ("fuzz_user_store", "last field dropped", "src/store/user_store.cpp",
     "  for (const auto& [key, value] : user.fields) {\n    if (record.size() > 1) record += ',';",
     "  for (const auto& [key, value] : user.fields) {\n    if (&key == &user.fields.back().first) break;\n"
     "    if (record.size() > 1) record += ',';"),
    ("fuzz_user_store", "values not checked for UTF-8", "src/store/user_store.cpp",
     'if (parse::find_invalid_utf8(value) != std::string_view::npos)\n      parse::decode_utf8(value, "Field \\"" + key + "\\"");',
     "(void)value;"),
    ("fuzz_user_store", "last name missed below the table", "src/store/member_names.cpp",
     "std::any_of(names_.begin(), names_.end(),", "std::any_of(names_.begin(), names_.end() - !names_.empty(),"),
    ("fuzz_user_store", "table looked up in the wrong slot", "src/store/member_names.cpp",
     "return table_[slot_of(text, name, hash_of(name))].name != 0;",
     "return table_[slot_of(text, name, hash_of(name) + 1)].name != 0;"),

    ("fuzz_utf8_replacement", "one U+FFFD per byte", "src/parse/text_codec.cpp",
     "bytes.remove_prefix(bad + read_sequence(bytes.substr(bad)).length);", "bytes.remove_prefix(bad + 1);"),
    ("fuzz_utf8_replacement", "surrogates let through", "src/parse/text_codec.cpp",
     "if (lead == 0xED) high = 0x9F;", "if (lead == 0xED) high = 0xBF;"),
    ("fuzz_utf8_replacement", "dropped last byte", "src/parse/text_codec.cpp",
     "  out.append(bytes);\n  return out;\n}\n\nstd::string decode_latin1",
     "  out.append(bytes.substr(0, bytes.size() - !bytes.empty()));\n  return out;\n}\n\nstd::string decode_latin1"),

    ("fuzz_form_request", "boundary bytes cut to 7 bits", "src/forms/form_request.cpp",
     "c & 0xFF", "c & 0x7F"),
    ("fuzz_form_request", "subtype compared by prefix", "src/forms/form_request.cpp",
     'type.subtype != "form-data"', '!type.subtype.starts_with("form-data")'),
    ("fuzz_form_request", "boundary's last byte dropped", "src/forms/form_request.cpp",
     "return form_request{std::move(type), std::move(bytes)};",
     "if (!bytes.empty()) bytes.pop_back();\n  return form_request{std::move(type), std::move(bytes)};"),
]

DICTIONARIES = {"fuzz_multipart": "multipart.dict", "fuzz_disposition": "multipart.dict",
                "fuzz_field_reader": "multipart.dict", "fuzz_request_forming": "request_forming.dict"}
MAX_LEN = {"fuzz_request_reader": 139264}

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tree_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=REPO, check=True, capture_output=True).stdout
    return [f for f in out.decode().split("\0") if f and not f.startswith("fuzz/corpus/")]


def make_copy(folder, files, jobs):
    for name in files:
        source = os.path.join(REPO, name)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(source, os.path.join(folder, name))
    env = dict(os.environ, CC="clang", CXX="clang++")
    subprocess.run(["cmake", "-S", folder, "-B", os.path.join(folder, "build"), "-G", "Ninja", "-DRUELLE_FUZZ=ON"],
                   env=env, check=True, capture_output=True)
    subprocess.run(["cmake", "--build", os.path.join(folder, "build"), "-j", str(jobs)], check=True,
                   capture_output=True)


def run_target(binary, target, seconds, scratch):
    os.makedirs(os.path.join(scratch, "corpus"), exist_ok=True)
    command = [binary, f"-max_total_time={seconds}", "-timeout=10", "-print_final_stats=1",
               f"-artifact_prefix={scratch}/"]
    if target in DICTIONARIES:
        command.append(f"-dict={os.path.join(REPO, 'fuzz', DICTIONARIES[target])}")
    if target in MAX_LEN:
        command.append(f"-max_len={MAX_LEN[target]}")
    command += [os.path.join(scratch, "corpus"), os.path.join(REPO, "fuzz", "corpus", target)]
    started = time.monotonic()
    with open(os.path.join(scratch, "run.log"), "w") as log:
        status = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, cwd=scratch).returncode
    elapsed = time.monotonic() - started
    text = open(os.path.join(scratch, "run.log"), errors="replace").read()
    runs = re.findall(r"stat::number_of_executed_units: (\d+)", text)
    counts = re.findall(r"^#(\d+)", text, re.M)
    executed = int(runs[-1]) if runs else int(counts[-1]) if counts else 0
    return status != 0, executed, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--workers", type=int, default=4, help="build trees, each building one fault at a time")
    parser.add_argument("--runs", type=int, default=10, help="fuzz runs at the same time")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("targets", nargs="*")
    args = parser.parse_args()
    faults = [f for f in FAULTS if not args.targets or f[0] in args.targets]

    stale = []
    for target, name, path, text, _ in faults:
        if open(os.path.join(REPO, path)).read().count(text) != 1:
            stale.append(f"{target}: {name}: the text is not found once in {path}")
    if stale:
        print("\n".join(stale), file=sys.stderr)
        return 1

    scratch = tempfile.mkdtemp(prefix="ruelle-faults-")
    try:
        files = tree_files()
        jobs = max(1, (os.cpu_count() or 2) // args.workers)
        trees = [os.path.join(scratch, f"tree{i}") for i in range(args.workers)]
        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            list(pool.map(lambda tree: make_copy(tree, files, jobs), trees))

        free_trees = queue.Queue()
        for tree in trees:
            free_trees.put(tree)
        run_slots = threading.Semaphore(args.runs)

        def plant_and_run(index):
            target, name, path, text, replacement = faults[index]
            tree = free_trees.get()
            source = os.path.join(tree, path)
            original = open(source).read()
            try:
                open(source, "w").write(original.replace(text, replacement))
                build = subprocess.run(["cmake", "--build", os.path.join(tree, "build"), "--target", target, "-j",
                                        str(jobs)], capture_output=True, text=True)
                if build.returncode != 0:
                    return (target, name, "no build", 0, 0.0)
                binary = os.path.join(scratch, f"fault{index}", target)
                os.makedirs(os.path.dirname(binary))
                shutil.copy2(os.path.join(tree, "build", "fuzz", target), binary)
            finally:
                open(source, "w").write(original)
                free_trees.put(tree)
            with run_slots:
                caught, executed, elapsed = run_target(binary, target, args.seconds, os.path.dirname(binary))
            return (target, name, "yes" if caught else "no", executed if caught else 0, elapsed)

        with concurrent.futures.ThreadPoolExecutor(args.runs + args.workers) as pool:
            results = list(pool.map(plant_and_run, range(len(faults))))
    finally:
        if args.keep:
            print(f"kept {scratch}", file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    print("| target | planted fault | caught | runs to catch | seconds |")
    print("|---|---|---|---|---|")
    for target, name, caught, executed, elapsed in results:
        runs = f"{executed:,}" if caught == "yes" else "-"
        print(f"| `{target}` | {name} | {caught} | {runs} | {elapsed:.0f} |")
    print()
    for target in dict.fromkeys(r[0] for r in results):
        mine = [r for r in results if r[0] == target]
        print(f"{target}: {sum(r[2] == 'yes' for r in mine)} of {len(mine)} caught")
    return 0 if all(r[2] == "yes" for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
