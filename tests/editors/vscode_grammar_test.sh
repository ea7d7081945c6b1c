#!/bin/sh
# Runs the grammar tests of the VS Code extension (editors/vscode/test/) with
# vscode-tmgrammar-test, which it installs from the npm registry into a
# folder of the build tree on first use.  Without npm it skips (status 77).
#
#   vscode_grammar_test.sh EXTENSION_DIR TOOL_DIR
set -u
extension=$1
tools=$2
version=0.1.3

if ! command -v npm >/dev/null 2>&1; then
    echo "SKIPPED: npm is not installed; the VS Code grammar tests need it (apt-get install npm)"
    exit 77
fi
tool="$tools/node_modules/.bin/vscode-tmgrammar-test"
if [ ! -x "$tool" ]; then
    mkdir -p "$tools" || exit 2
    # --prefer-offline takes the package from npm's cache when it is there.
    npm install --prefix "$tools" --no-audit --no-fund --prefer-offline \
        "vscode-tmgrammar-test@$version" || exit 1
fi
cd "$extension" || exit 2
"$tool" --config package.json 'test/*.test.pelk'
