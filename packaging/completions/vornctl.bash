# bash completion for vornctl. The commands and options come from vornctl's
# own help, so they never fall behind the program; the COM names from the
# port map (serialcomm.ini), the fixed words (checksum, priority, baud rate)
# from the lists below.
_vornctl_com_names() {
  local dir=${VORN_CONFIG_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/Ravelmont/VORN}
  local map=${VORN_SERIALCOMM:-$dir/serialcomm.ini}
  [[ -r $map ]] && sed -n 's/^[[:space:]]*\(COM[0-9]\{1,3\}\)[[:space:]]*=.*/\1/p' "$map"
}

_vornctl_commands() {
  vornctl --help 2>/dev/null | awk '/^Commands:/ {f = 1; next} f && /^  [a-z]/ {print $1} f && !/^  / {f = 0}'
}

_vornctl() {
  local cur prev words cword
  _init_completion || return
  # Options that take a value (their value is no command).
  local valued="--settings --port --baud --timeout --repeats --net --type --item --groups --stations --save \
--checksum --repeat --count --log --pcap --duration --from --to --select --prio --free"
  local cmd="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --*=*) ;;
      -*) [[ " $valued " == *" ${words[i]} "* ]] && ((i++)) ;;
      *)
        cmd=${words[i]}
        break
        ;;
    esac
  done
  case "$prev" in
    --settings)
      _filedir ini
      return
      ;;
    --log | --pcap)
      _filedir
      return
      ;;
    --save)
      _filedir cmp
      return
      ;;
    --port)
      mapfile -t COMPREPLY < <(compgen -W "$(_vornctl_com_names)" -- "$cur")
      return
      ;;
    --baud)
      mapfile -t COMPREPLY < <(compgen -W "300 600 1200 2400 4800 9600 19200" -- "$cur")
      return
      ;;
    --checksum)
      mapfile -t COMPREPLY < <(compgen -W "correct random skip" -- "$cur")
      return
      ;;
    --prio)
      mapfile -t COMPREPLY < <(compgen -W "off low medium high" -- "$cur")
      return
      ;;
    --groups | --stations)
      mapfile -t COMPREPLY < <(compgen -W "all" -- "$cur")
      return
      ;;
    --timeout | --repeats | --net | --type | --item | --repeat | --count | --duration | --from | --to | --select | --free)
      # A number, an address or a text: nothing to offer.
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(vornctl ${cmd:+"$cmd"} --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u)" -- "$cur")
    return
  fi
  case "$cmd" in
    "")
      mapfile -t COMPREPLY < <(compgen -W "help $(_vornctl_commands)" -- "$cur")
      ;;
    help)
      # "vornctl help <command>": the command only once.
      [[ ${words[cword - 1]} == help ]] && mapfile -t COMPREPLY < <(compgen -W "$(_vornctl_commands)" -- "$cur")
      ;;
    download)
      _filedir cfg
      ;;
    compare)
      _filedir cmp
      ;;
    upload)
      _filedir cfg
      ;;
  esac
}
complete -F _vornctl vornctl
