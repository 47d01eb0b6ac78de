# skip REASON (sourced by the test scripts): a test that cannot run here says
# why and exits 77, which CTest shows as skipped; with CI=true it fails
# instead, since CI must run every test.
skip() {
    case "${CI:-}" in
    [Tt][Rr][Uu][Ee] | 1) echo "FAILED: $1 (CI=true: CI must run this test)"; exit 1 ;;
    esac
    echo "SKIPPED: $1"
    exit 77
}
