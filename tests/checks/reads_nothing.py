"""reads_nothing.py --clang CLANG++ --source main.cpp

Reads the program's source as the compiler parses it (clang's AST, as
JSON) and fails unless nothing in it can reach the arguments or the
environment, which the case table could only sample:
- main uses none of its parameters (argc, argv, and envp, the environment
  that a third parameter receives without getenv);
- no function of the file runs before main as a constructor, or is put in
  a section of its own (.init_array, which glibc calls with argc, argv and
  envp);
- no inline assembly, which could read the start's stack;
- nothing of the file names the environment or the command line by any of
  the names the C libraries and Windows give them (environ, getenv,
  GetCommandLineW, __argv, ...);
- no preprocessor conditional, so that what the host's clang parses is what
  every target compiles.
The object files' undefined symbols (symbols.py) hold each build to the
functions it may call; this holds the source to what needs no symbol.
"""

import argparse
import json
import re
import subprocess

from common import fail, main

# Every name by which a C library or Windows hands a program its
# environment or its command line.
ENVIRONMENT_NAMES = {
    "environ", "__environ", "_environ", "_wenviron", "__p__environ", "__p__wenviron",
    "getenv", "secure_getenv", "__secure_getenv", "_wgetenv", "getenv_s", "_wgetenv_s",
    "_dupenv_s", "_wdupenv_s", "getauxval", "__libc_stack_end",
    "GetEnvironmentVariableA", "GetEnvironmentVariableW", "GetEnvironmentStrings",
    "GetEnvironmentStringsA", "GetEnvironmentStringsW", "ExpandEnvironmentStringsA",
    "ExpandEnvironmentStringsW",
    "GetCommandLineA", "GetCommandLineW", "CommandLineToArgvW", "__argc", "__argv", "__wargv",
    "__p___argc", "__p___argv", "__p___wargv", "__getmainargs", "__wgetmainargs", "_acmdln",
    "_wcmdln", "program_invocation_name", "program_invocation_short_name", "__progname",
    "__progname_full", "__libc_argc", "__libc_argv",
}
# Attributes that run a function before main or place it where the start-up finds it.
EARLY_ATTRIBUTES = {"ConstructorAttr", "SectionAttr", "InitPriorityAttr", "UsedAttr"}
ASSEMBLY = {"GCCAsmStmt", "MSAsmStmt", "FileScopeAsmDecl"}
DIRECTIVE = re.compile(r"^\s*#\s*(\w+)", re.MULTILINE)


def ast(clang, source):
    result = subprocess.run([clang, "-std=c++20", "-fsyntax-only", "-Xclang", "-ast-dump=json",
                             source], capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        fail(f"{clang} cannot parse {source}:\n{result.stderr}")
    return json.loads(result.stdout)


def own_declarations(unit, source):
    """The top-level declarations of source itself. clang names a
    location's file only where it differs from the one before, in the order
    it writes them, so the file is followed through the dump in that order."""
    current = [None]

    def follow(node):
        if isinstance(node, dict):
            if isinstance(node.get("file"), str):
                current[0] = node["file"]
            for value in node.values():
                follow(value)
        elif isinstance(node, list):
            for value in node:
                follow(value)

    own = []
    for declaration in unit.get("inner", []):
        follow(declaration.get("loc", {}))
        if current[0] == source and not declaration.get("isImplicit"):
            own.append(declaration)
        for key, value in declaration.items():
            if key != "loc":
                follow(value)
    return own


def nodes(node):
    if isinstance(node, dict):
        yield node
        for value in node.get("inner", []):
            yield from nodes(value)


def judge(declarations):
    """The faults of the file's own declarations."""
    faults = []
    mains = [d for d in declarations if d.get("kind") == "FunctionDecl" and d.get("name") == "main"]
    if not mains:
        faults.append("no function main in the file")
    for function in mains:
        parameters = {p["id"]: p.get("name", "(unnamed)") for p in function.get("inner", [])
                      if p.get("kind") == "ParmVarDecl"}
        used = sorted({parameters[n["referencedDecl"]["id"]] for n in nodes(function)
                       if n.get("kind") == "DeclRefExpr"
                       and n.get("referencedDecl", {}).get("id") in parameters})
        if used:
            faults.append(f"main uses its parameters {', '.join(used)}")
    for declaration in declarations:
        for node in nodes(declaration):
            kind = node.get("kind")
            if kind in EARLY_ATTRIBUTES:
                faults.append(f"{declaration.get('name', kind)} carries {kind}: it may run "
                              "before main, given the arguments and the environment")
            if kind in ASSEMBLY:
                faults.append(f"inline assembly ({kind}) in {declaration.get('name', 'the file')}")
            named = node.get("referencedDecl", {}).get("name") if kind == "DeclRefExpr" else None
            if kind != "DeclRefExpr" and kind in ("FunctionDecl", "VarDecl"):
                named = node.get("name")
            if named in ENVIRONMENT_NAMES:
                faults.append(f"{declaration.get('name', 'the file')} names {named}, which "
                              "reaches the environment or the command line")
    return sorted(set(faults))


def check_directives(text):
    others = sorted({d for d in DIRECTIVE.findall(text) if d != "include"})
    if others:
        return [f"preprocessor directives other than #include ({', '.join(others)}): what one "
                "target compiles could differ from what is parsed here"]
    return []


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--clang", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args(argv)
    with open(args.source, encoding="utf-8") as source:
        text = source.read()
    faults = check_directives(text) + judge(own_declarations(ast(args.clang, args.source),
                                                             args.source))
    if faults:
        fail(f"{args.source} may read what it must not:\n  " + "\n  ".join(faults))
    return f"{args.source}: main uses no parameter, and nothing reads the environment or " \
           "the command line, runs before main or is assembly"


if __name__ == "__main__":
    main(check)
