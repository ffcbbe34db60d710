# fish completion for vornctl: commands and options from vornctl's own help,
# COM names from the port map, the fixed words of the options that take them.
function __vornctl_commands
    vornctl --help 2>/dev/null | awk '/^Commands:/ {f = 1; next} f && /^  [a-z]/ {sub(/^  /, ""); n = $1; sub(/^[a-z]+ +/, ""); print n "\t" $0} f && !/^  / {f = 0}'
end

function __vornctl_com_names
    set -l dir $XDG_CONFIG_HOME
    test -n "$dir"; or set dir $HOME/.config
    set dir $dir/Ravelmont/VORN
    test -n "$VORN_CONFIG_DIR"; and set dir $VORN_CONFIG_DIR
    set -l map $dir/serialcomm.ini
    test -n "$VORN_SERIALCOMM"; and set map $VORN_SERIALCOMM
    test -r $map; and sed -n 's/^[[:space:]]*\(COM[0-9]\{1,3\}\)[[:space:]]*=.*/\1/p' $map
end

function __vornctl_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for w in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $w
            case --settings --port --baud --timeout --repeats --net --type --item --groups --stations --save --checksum --repeat --count --log --pcap --duration --from --to --select --prio --free
                set skip 1
            case '-*'
            case '*'
                echo $w
                return 0
        end
    end
    return 1
end

function __vornctl_options
    set -l cmd (__vornctl_command)
    vornctl $cmd --help 2>/dev/null | string match -r -- '--[a-z][a-z-]*' | sort -u | string replace -- '--' ''
end

complete -c vornctl -f
complete -c vornctl -n 'not __vornctl_command' -a '(__vornctl_commands)'
complete -c vornctl -n 'not __vornctl_command' -a help -d 'the help of a command'
complete -c vornctl -n '__fish_seen_subcommand_from help' -a '(__vornctl_commands)'
complete -c vornctl -l port -x -a '(__vornctl_com_names)' -d 'serial mode on this COM port'
complete -c vornctl -l baud -x -a '300 600 1200 2400 4800 9600 19200' -d 'baud rate'
complete -c vornctl -l checksum -x -a 'correct random skip' -d 'the checksum byte'
complete -c vornctl -l prio -x -a 'off low medium high' -d 'how often the selected parameter is read'
complete -c vornctl -l groups -x -a all -d 'groups to search'
complete -c vornctl -l stations -x -a all -d 'stations to search'
complete -c vornctl -l settings -r -F -d 'bus settings file'
complete -c vornctl -l log -r -F
complete -c vornctl -l pcap -r -F
complete -c vornctl -l save -r -F
complete -c vornctl -n 'string match -q -- "-*" (commandline -ct)' -a '--(__vornctl_options)'
complete -c vornctl -n '__fish_seen_subcommand_from download upload compare' -F
