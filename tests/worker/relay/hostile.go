package main

import (
	"net/http"
	"strconv"
	"strings"
	"time"
)

// Bounds of the hostile answers, so that a client without caps is hurt but
// the test machine is not.
const (
	hostileHuge    = 200 << 20
	hostileEndless = 2 << 30
	hostileFor     = 60 * time.Second
)

// hostileAnswers answers GetPeers the way a broken or hostile service would
// while h.hostile says so: an answer that never ends, one of 200 MB, an
// error whose body never ends, or one that trickles.
func (h *harness) hostileAnswers(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		h.mu.Lock()
		kind := h.hostile
		h.mu.Unlock()
		if kind == "" || !strings.HasSuffix(r.URL.Path, "/GetPeers") {
			next.ServeHTTP(w, r)
			return
		}
		h.mu.Lock()
		h.events = append(h.events, "hostile "+kind)
		h.mu.Unlock()
		chunk := make([]byte, 64<<10)
		status, total, pause := http.StatusOK, int64(hostileEndless), time.Duration(0)
		switch kind {
		case "huge":
			total = hostileHuge
			w.Header().Set("Content-Length", strconv.Itoa(hostileHuge))
		case "error":
			status = http.StatusInternalServerError
			w.Header().Set("Content-Type", "application/json")
		case "trickle":
			chunk, pause = chunk[:1], time.Second
		}
		if w.Header().Get("Content-Type") == "" {
			w.Header().Set("Content-Type", "application/proto")
		}
		w.WriteHeader(status)
		if kind == "error" {
			w.Write([]byte(`{"code":"unavailable","message":"`))
			for i := range chunk {
				chunk[i] = 'x'
			}
		}
		flusher, _ := w.(http.Flusher)
		deadline := time.Now().Add(hostileFor)
		for sent := int64(0); sent < total && time.Now().Before(deadline); sent += int64(len(chunk)) {
			if _, err := w.Write(chunk); err != nil {
				return // the client gave up
			}
			if pause > 0 {
				flusher.Flush()
				time.Sleep(pause)
			}
		}
	})
}
