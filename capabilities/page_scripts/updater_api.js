// The updater's functions on the shell's global script object; its code goes here.
