# Sourced by the bench scripts: a scratch folder ($work) and the list of extra processes a script
# starts ($started), both removed on exit, whatever way the script ends.
work="$(mktemp -d)"
started=()

bench_cleanup() {
    # Only the processes this script started, by their ids.
    if ((${#started[@]})); then kill "${started[@]}" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap bench_cleanup EXIT
