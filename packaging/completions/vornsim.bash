# bash completion for vornsim: its options from its own help, scenario files.
_vornsim() {
  local cur prev words cword
  _init_completion || return
  case "$prev" in
    --link | --map | --control | -s | --scenario)
      _filedir
      return
      ;;
    --com)
      mapfile -t COMPREPLY < <(compgen -W "$(echo COM{1..16})" -- "$cur")
      return
      ;;
    --tcp | --turnaround | --trace-size) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(vornsim --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u)" -- "$cur")
    return
  fi
  _filedir vsim
}
complete -F _vornsim vornsim
