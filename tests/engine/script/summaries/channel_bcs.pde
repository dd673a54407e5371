{ Flow in a periodic channel: a group of wall conditions used on two
  sides, a periodic pair of ends, a point condition, a contact seam,
  a labelled inlet and local mesh spacing. }
TITLE 'Periodic channel'
VARIABLES
  u
  w
BOUNDARY CONDITIONS
  'walls': VALUE(u) = 0 NATURAL(w) = 0
EQUATIONS
  u: del2(u) + 1 = 0
  w: del2(w) = u
BOUNDARIES
  REGION 'lower'
    MESH_SPACING = 0.05
    START 'channel' (0,0) USE BC 'walls' LINE TO (2,0)
    PERIODIC(x - 2, y) MAP(u) = u MAP(w) = -w LINE TO (2,1)
    CONTACT(u) = 0 LINE TO (0,1)
    LABEL 'inlet' NATURAL(u) = 1 LINE TO CLOSE ENDLABEL 'inlet'
    POINT VALUE(w) = 0
  REGION 'upper'
    START(0,1) LINE TO (2,1) USE BC 'walls' LINE TO (2,2) TO (0,2) TO CLOSE
PLOTS
  CONTOUR(u) ON 'inlet' ON REGION 'lower'
  ELEVATION(w) ON 'channel' REPORT (integral(w))
  CONTOUR(w) ON GRID(x, y + u)
END
