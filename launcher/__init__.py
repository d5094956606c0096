"""What runs Tonebird on Linux: the Wine prefix and display (wine), the
synthesizer host's supervisor (synth), and the launcher itself (run), which
`make run` and the installed `tonebird` command start."""
