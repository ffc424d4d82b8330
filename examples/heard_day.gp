# A day of a beacon heard: the SNR of each window over time, the windows not heard marked
# below, from the [monitor] log. gnuplot -e "log='heard.csv'; out='heard.png'" heard_day.gp
# The time axis is the window's start in hours from the log's first window.
if (!exists("log")) log = 'heard.csv'
if (!exists("out")) out = 'heard.png'
set datafile separator ','
set terminal pngcairo size 1000,400 noenhanced
set output out
set title 'DOTWARD heard: '.log
set xlabel 'hours'
set ylabel 'SNR in 500 Hz, dB'
set grid
set key outside
heard(h, v) = (h eq 'yes') ? v : NaN
unheard(h, k) = (h eq 'no' && k > 0.5) ? 1 : NaN
plot log every ::1 using ($1/3600):(heard(strcol(4), $5)) with points pt 7 ps 0.5 title 'heard', \
     ''  every ::1 using ($1/3600):(unheard(strcol(4), $3) * -30) with points pt 2 lc rgb 'red' title 'not heard', \
     ''  every ::1 using ($1/3600):(strcol(9) ne '' ? -35 : NaN) with points pt 6 lc rgb 'black' title 'alarm'
