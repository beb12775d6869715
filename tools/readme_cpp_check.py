#!/usr/bin/env python3
"""Builds the C++ blocks of the README and of docs/*.md against VOKCULIB3, so that their examples
cannot drift from the library.

Every fenced block marked ```cpp becomes a source file of its own: the library's header and a
few standard ones, then the block inside a namespace of its own, with #line directives so that
compiler messages name the file's lines. A block is therefore top-level code (functions,
kernels, using-declarations); its #include lines are moved above the namespace. All blocks are
compiled with warnings as errors (unused names aside: examples name results to show them) and
linked into one program, so that every library function they call must exist for its types.
The program is built, not run.

    readme_cpp_check.py --prefix build/install-host     against an installed library
    readme_cpp_check.py --source .                      against a source tree (add_subdirectory)
    readme_cpp_check.py --source . docs/library.md      the blocks of some files only

Without file arguments it reads README.md and every docs/*.md of the working directory.
Exit status: 0 when everything built, 1 when a block did not (the compiler's messages are
shown), 2 for bad arguments, a missing file or no C++ blocks at all.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

FENCE = re.compile(r"^(\s*)```(\S*)\s*$")

CMAKE = """\
cmake_minimum_required(VERSION 3.25)
project(vokcu_readme_blocks LANGUAGES CXX)
if(VOKCULIB3_SOURCE_DIR)
  add_subdirectory(${{VOKCULIB3_SOURCE_DIR}} vokculib3)
else()
  find_package(vokculib3 CONFIG REQUIRED)
  set(VOKCU_BACKEND ${{vokculib3_BACKEND}})
endif()
if(VOKCU_BACKEND STREQUAL "cuda")
  enable_language(CUDA)
endif()
set(blocks {sources})
add_executable(readme_blocks ${{blocks}})
vokculib3_cuda_sources(${{blocks}})
target_link_libraries(readme_blocks PRIVATE vokculib3::vokcuda)
target_compile_options(readme_blocks PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable
                             -Wno-unused-function -Wno-unused-parameter>)
if(VOKCU_BACKEND STREQUAL "cuda")
  set_target_properties(readme_blocks PROPERTIES CUDA_SEPARABLE_COMPILATION ON CUDA_RESOLVE_DEVICE_SYMBOLS ON)
endif()
"""


def cpp_blocks(path):
    """(first line number, lines) of every ```cpp block, in order."""
    blocks = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            m = FENCE.match(line)
            if current is None:
                if m and m.group(2):
                    current = (m.group(2), len(m.group(1)), number + 1, [])
                elif m:
                    current = ("", len(m.group(1)), number + 1, [])
                continue
            if m and not m.group(2):
                if current[0] == "cpp":
                    blocks.append((current[2], current[3]))
                current = None
                continue
            current[3].append(line[current[1]:] if line[:current[1]].strip() == "" else line)
    return blocks


def source(document, index, first, lines):
    includes = [l for l in lines if l.lstrip().startswith("#include")]
    out = ["// Generated from " + document + ": do not edit.\n",
           "#include <cmath>\n", "#include <cstdint>\n", "#include <cstdio>\n",
           "#include <vokculib3/vokculib3.hpp>\n"]
    out += includes
    out.append(f"namespace readme_block_{index} {{\n")
    out.append(f'#line {first} "{document}"\n')
    # Moved #include lines leave empty lines behind, so that line numbers still match.
    out += ["\n" if l.lstrip().startswith("#include") else l for l in lines]
    out.append(f"}}  // namespace readme_block_{index}\n")
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                epilog=__doc__[__doc__.index("    readme"):], formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", metavar="FILE.md",
                   help="Markdown files whose ```cpp blocks are built (default: README.md and docs/*.md)")
    p.add_argument("--readme", action="append", metavar="FILE.md", help=argparse.SUPPRESS)
    p.add_argument("--build", default="build/readme-cpp", help="where the project is made and built (default: build/readme-cpp)")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--prefix", help="an installed VOKCULIB3 (its install prefix)")
    where.add_argument("--source", help="a VOKCULIB3 source tree")
    p.add_argument("--jobs", type=int, default=4, help="parallel compile jobs (default: 4)")
    args = p.parse_args(argv)

    files = args.files + (args.readme or [])
    if not files:
        files = ["README.md"] + sorted(glob.glob(os.path.join("docs", "*.md")))
    blocks = []
    for name in files:
        try:
            blocks += [(name, first, lines) for first, lines in cpp_blocks(os.path.abspath(name))]
        except OSError as e:
            p.print_usage(sys.stderr)
            print(f"{p.prog}: {name}: {e.strerror or e}", file=sys.stderr)
            return 2
    if not blocks:
        print(f"{p.prog}: no ```cpp blocks in {', '.join(files)}", file=sys.stderr)
        return 2
    project = os.path.abspath(args.build)
    os.makedirs(project, exist_ok=True)
    names = []
    for index, (document, first, lines) in enumerate(blocks):
        name = f"block_{index}.cu"
        write_if_changed(os.path.join(project, name), source(os.path.abspath(document), index, first, lines))
        names.append(name)
    write_if_changed(os.path.join(project, "main.cu"), "int main() { return 0; }\n")
    write_if_changed(os.path.join(project, "CMakeLists.txt"), CMAKE.format(sources=" ".join(names + ["main.cu"])))

    configure = ["cmake", "-S", project, "-B", os.path.join(project, "build"), "-DCMAKE_BUILD_TYPE=Release"]
    if args.prefix:
        configure.append("-DCMAKE_PREFIX_PATH=" + os.path.abspath(args.prefix))
    else:
        configure.append("-DVOKCULIB3_SOURCE_DIR=" + os.path.abspath(args.source))
    for command in (configure, ["cmake", "--build", os.path.join(project, "build"), "-j", str(args.jobs)]):
        if subprocess.run(command).returncode != 0:
            print(f"{p.prog}: the C++ blocks of {', '.join(files)} do not build (see above)", file=sys.stderr)
            return 1
    print(f"all {len(blocks)} C++ blocks of {', '.join(files)} build against the library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
