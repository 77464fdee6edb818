package main

import (
	"encoding/json"
	"net/http"
)

// GET /state: recorded requests, relay state and connection events.
// POST /relay/stop, /relay/start, /auth/fail, /auth/ok, /peers/wrong-id, /reset,
// /stop-from-stranger (answers with the worker's stop status).
func (h *harness) controlMux() *http.ServeMux {
	m := http.NewServeMux()
	m.HandleFunc("/state", func(w http.ResponseWriter, r *http.Request) {
		h.mu.Lock()
		defer h.mu.Unlock()
		json.NewEncoder(w).Encode(map[string]any{
			"requests": h.requests, "events": h.events, "relayUp": h.relay != nil,
		})
	})
	m.HandleFunc("/relay/stop", func(w http.ResponseWriter, r *http.Request) { h.stopRelay() })
	m.HandleFunc("/relay/start", func(w http.ResponseWriter, r *http.Request) {
		if err := h.startRelay(); err != nil {
			http.Error(w, err.Error(), 500)
		}
	})
	m.HandleFunc("/auth/fail", func(w http.ResponseWriter, r *http.Request) { h.setAuthFail(true) })
	m.HandleFunc("/auth/ok", func(w http.ResponseWriter, r *http.Request) { h.setAuthFail(false) })
	m.HandleFunc("/peers/wrong-id", func(w http.ResponseWriter, r *http.Request) {
		h.mu.Lock()
		h.wrongID = true
		h.mu.Unlock()
	})
	m.HandleFunc("/stop-from-stranger", func(w http.ResponseWriter, r *http.Request) {
		status, err := h.stopFromStranger()
		if err != nil {
			http.Error(w, err.Error(), 500)
			return
		}
		w.Write([]byte(status))
	})
	// POST /peers/hostile?kind=endless|huge|error|trickle ("" answers properly again).
	m.HandleFunc("/peers/hostile", func(w http.ResponseWriter, r *http.Request) {
		h.mu.Lock()
		h.hostile = r.URL.Query().Get("kind")
		h.mu.Unlock()
	})
	m.HandleFunc("/reset", func(w http.ResponseWriter, r *http.Request) {
		h.mu.Lock()
		h.requests, h.events = nil, nil
		h.mu.Unlock()
	})
	return m
}

func (h *harness) setAuthFail(v bool) {
	h.mu.Lock()
	h.authFail = v
	h.mu.Unlock()
}
