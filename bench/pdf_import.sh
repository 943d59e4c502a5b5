#!/usr/bin/env bash
# Benchmark of a PDF import in the real window (see pdf_import.mjs).
exec "$(dirname "$0")/window.sh" pdf_import
