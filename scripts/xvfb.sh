# Sourced by the scripts that need an X server of their own.
# start_xvfb SCREEN: starts Xvfb on a display it picks itself and names once it accepts
# clients (-displayfd), never another program's server; sets $display (":N") and $xvfb (its
# process). Fails when none started within 20 s.
start_xvfb() {
    local number_file
    number_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 200); do
        [ -s "$number_file" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    display=":$(head -n 1 "$number_file" 2>/dev/null)"
    rm -f "$number_file"
    [ "$display" != ":" ]
}
